"""Parts of benchmarks/h3_calls.py: the server and its answers, the ways of
driving each client, the system call count and the pure-Python list pipeline."""
