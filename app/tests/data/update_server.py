#!/usr/bin/env python3
"""A loopback HTTPS server for the updater's tests.

Serves the files under ROOT with the certificate CERT and key KEY on a free port of 127.0.0.1 and
prints that port. Before each answer it reads ROOT/mode: "silent" holds the connection without
answering, "short" announces a file's full length but sends only half of it and closes; anything
else serves normally.
"""
import http.server
import os
import ssl
import sys
import time


def main():
    root, cert, key = sys.argv[1:4]

    class Handler(http.server.SimpleHTTPRequestHandler):
        def __init__(self, *args, **kwargs):
            super().__init__(*args, directory=root, **kwargs)

        def log_message(self, *args):
            pass

        def do_GET(self):
            try:
                with open(os.path.join(root, "mode")) as f:
                    mode = f.read().strip()
            except OSError:
                mode = ""
            if mode == "silent":
                time.sleep(3600)
                return
            path = self.translate_path(self.path)
            if mode == "short" and os.path.isfile(path):
                with open(path, "rb") as f:
                    data = f.read()
                self.send_response(200)
                self.send_header("Content-Length", str(len(data)))
                self.end_headers()
                self.wfile.write(data[: len(data) // 2])
                self.wfile.flush()
                self.close_connection = True
                return
            super().do_GET()

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
