#!/usr/bin/python3
"""A small HTTPS file server on 127.0.0.1 for the updater's tests.

Serves the files of a folder under their percent-decoded paths. Paths may start with a mode that
changes how the answer is sent:
  /chunked/<file>   without Content-Length (chunked transfer encoding), so the size is unknown
  /hang/<file>      accepts the request and never answers
  /missing          404
  /redirect/<file>       302 to /<file> on this server
  /redirect-http/<file>  302 to http://127.0.0.1:{port}/<file>
  /huge/<file>      announces a body of 300 MiB and sends none
  /endless/<file>   a chunked body of zeros without end
  /trickle/<file>   the file with its size, one byte every half second
Writes the port it listens on to the port file, then serves until it is killed.

usage: https_server.py ROOT CERT KEY PORT_FILE
"""
import http.server
import os
import ssl
import sys
import threading
import time
import urllib.parse


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = 'HTTP/1.1'

    def log_message(self, *args):
        pass

    def do_GET(self):
        path = urllib.parse.unquote(self.path.split('?', 1)[0])
        mode = ''
        for prefix in ('/chunked/', '/hang/', '/redirect/', '/redirect-http/', '/huge/', '/endless/', '/trickle/'):
            if path.startswith(prefix):
                mode, path = prefix.strip('/'), '/' + path[len(prefix):]
        if mode == 'hang':
            time.sleep(3600)
            return
        if mode in ('redirect', 'redirect-http'):
            target = path if mode == 'redirect' else f'http://127.0.0.1:{self.server.server_address[1]}{path}'
            self.send_response(302)
            self.send_header('Location', target)
            self.send_header('Content-Length', '0')
            self.end_headers()
            return
        if mode == 'huge':
            self.send_response(200)
            self.send_header('Content-Length', str(300 * 1024 * 1024))
            self.end_headers()
            time.sleep(5)
            return
        if mode == 'endless':
            self.send_response(200)
            self.send_header('Transfer-Encoding', 'chunked')
            self.end_headers()
            zeros = b'\0' * (1024 * 1024)
            try:
                while True:
                    self.wfile.write(b'%x\r\n%s\r\n' % (len(zeros), zeros))
            except OSError:
                return
        file = os.path.join(self.server.root, path.lstrip('/'))
        if not os.path.isfile(file):
            self.send_response(404)
            self.send_header('Content-Length', '0')
            self.end_headers()
            return
        with open(file, 'rb') as f:
            body = f.read()
        self.send_response(200)
        self.send_header('Content-Type', 'application/octet-stream')
        if mode == 'trickle':
            self.send_header('Content-Length', str(len(body)))
            self.end_headers()
            try:
                for byte in body:
                    self.wfile.write(bytes([byte]))
                    self.wfile.flush()
                    time.sleep(0.5)
            except OSError:
                pass
        elif mode == 'chunked':
            self.send_header('Transfer-Encoding', 'chunked')
            self.end_headers()
            for start in range(0, len(body), 4096):
                piece = body[start:start + 4096]
                self.wfile.write(b'%x\r\n%s\r\n' % (len(piece), piece))
            self.wfile.write(b'0\r\n\r\n')
        else:
            self.send_header('Content-Length', str(len(body)))
            self.end_headers()
            self.wfile.write(body)


def main():
    root, cert, key, port_file = sys.argv[1:5]
    server = http.server.ThreadingHTTPServer(('127.0.0.1', 0), Handler)
    server.daemon_threads = True
    server.root = root
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    with open(port_file + '.tmp', 'w') as f:
        f.write(str(server.server_address[1]))
    os.rename(port_file + '.tmp', port_file)
    server.serve_forever()


if __name__ == '__main__':
    main()
