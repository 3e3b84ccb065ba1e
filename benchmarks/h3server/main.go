// h3server: an HTTP/3 server on quic-go for the call benchmarks. It answers
// every POST with a fixed body chosen by the RPC method named in the request
// frame, so that clients are measured against a server that costs the same for
// all of them and shares no code with any of them.
//
// The answers come from a directory holding one file per method, METHOD.bin,
// each a whole response body (frames included). Once it listens it prints one
// JSON line with its port; it runs until killed or until its standard input
// closes. It has no stateless reset key (quic-go's default): killed and
// started again on the same -addr, it ignores the old connections' packets,
// as a redeployed server behind a UDP load balancer does; and it drops a
// handshake the client does not complete within quic-go's 5 s.
package main

import (
	"crypto/tls"
	"encoding/json"
	"flag"
	"fmt"
	"io"
	"net"
	"net/http"
	"os"
	"path/filepath"
	"strconv"
	"strings"

	"github.com/lucas-clemente/quic-go"
	"github.com/lucas-clemente/quic-go/http3"
)

const frameHeaderLen = 6 // method length (1), kind (1), body length (4, little-endian)

// method is the RPC method named by the request's first frame, or "".
func method(body []byte) string {
	if len(body) < frameHeaderLen {
		return ""
	}
	n := int(body[0])
	if len(body) < frameHeaderLen+n {
		return ""
	}
	return string(body[frameHeaderLen : frameHeaderLen+n])
}

func loadAnswers(dir string) (map[string][]byte, error) {
	files, err := filepath.Glob(filepath.Join(dir, "*.bin"))
	if err != nil {
		return nil, err
	}
	answers := map[string][]byte{}
	for _, f := range files {
		data, err := os.ReadFile(f)
		if err != nil {
			return nil, err
		}
		answers[strings.TrimSuffix(filepath.Base(f), ".bin")] = data
	}
	if len(answers) == 0 {
		return nil, fmt.Errorf("no METHOD.bin answers in %s", dir)
	}
	return answers, nil
}

func main() {
	addr := flag.String("addr", "127.0.0.1:0", "UDP address to listen on")
	certFile := flag.String("cert", "", "server certificate (PEM)")
	keyFile := flag.String("key", "", "server key (PEM)")
	dir := flag.String("answers", "", "directory of METHOD.bin response bodies")
	contentType := flag.String("content-type", "application/x-vessa-rpc", "content-type of the answers")
	// Above the deepest concurrency the benchmarks use, so that no client waits
	// for stream credit and each is measured at the concurrency it was given.
	maxStreams := flag.Int64("max-streams", 2000, "concurrent request streams a client may open")
	flag.Parse()

	fail := func(err error) {
		fmt.Fprintln(os.Stderr, "h3server:", err)
		os.Exit(1)
	}
	answers, err := loadAnswers(*dir)
	if err != nil {
		fail(err)
	}
	cert, err := tls.LoadX509KeyPair(*certFile, *keyFile)
	if err != nil {
		fail(err)
	}

	handler := http.HandlerFunc(func(w http.ResponseWriter, r *http.Request) {
		body, err := io.ReadAll(r.Body)
		if err != nil {
			return
		}
		answer, ok := answers[method(body)]
		if r.Method != http.MethodPost || !ok {
			http.Error(w, "no answer for this request", http.StatusNotFound)
			return
		}
		h := w.Header()
		h.Set("Content-Type", *contentType)
		h.Set("Content-Length", strconv.Itoa(len(answer)))
		w.WriteHeader(http.StatusOK)
		w.Write(answer)
	})

	conn, err := net.ListenPacket("udp", *addr)
	if err != nil {
		fail(err)
	}
	server := &http3.Server{
		Handler:    handler,
		TLSConfig:  &tls.Config{Certificates: []tls.Certificate{cert}},
		QuicConfig: &quic.Config{MaxIncomingStreams: *maxStreams},
	}
	json.NewEncoder(os.Stdout).Encode(map[string]any{"port": conn.LocalAddr().(*net.UDPAddr).Port})

	go func() {
		io.Copy(io.Discard, os.Stdin)
		server.Close()
		os.Exit(0)
	}()
	if err := server.Serve(conn); err != nil && err != http.ErrServerClosed {
		fail(err)
	}
}
