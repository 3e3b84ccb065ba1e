#pragma once

#include <string>
#include <utility>
#include <vector>

namespace vessa_http {

// A failure of the HTTP layer. `kind` is what callers branch on; `text` is
// this error's own description and `causes` the lower errors that led to it,
// direct cause first. ResponseTimeout: the request's head limit ran out, or
// sending the request made no progress.
struct HttpError {
  enum class Kind { Connect, Timeout, Other, ResponseTimeout };

  Kind kind = Kind::Other;
  std::string text;
  std::vector<std::string> causes;

  static HttpError connect(std::string text, std::vector<std::string> causes = {}) {
    return HttpError{Kind::Connect, std::move(text), std::move(causes)};
  }
  static HttpError timeout(std::string text, std::vector<std::string> causes = {}) {
    return HttpError{Kind::Timeout, std::move(text), std::move(causes)};
  }
  static HttpError other(std::string text, std::vector<std::string> causes = {}) {
    return HttpError{Kind::Other, std::move(text), std::move(causes)};
  }
  static HttpError response_timeout(std::string text, std::vector<std::string> causes = {}) {
    return HttpError{Kind::ResponseTimeout, std::move(text), std::move(causes)};
  }

  // This error becomes the cause of a new one of the same kind.
  HttpError wrapped(std::string outer) const {
    HttpError e{kind, std::move(outer), {}};
    e.causes.reserve(causes.size() + 1);
    e.causes.push_back(text);
    e.causes.insert(e.causes.end(), causes.begin(), causes.end());
    return e;
  }
};

// Reported by Runtime::block_on when it cannot run the operation at all.
struct InternalError {
  std::string message;
};

}  // namespace vessa_http
