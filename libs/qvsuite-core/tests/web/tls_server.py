"""Loopback servers for the network client's Windows test: two HTTPS servers
(one with a certificate the test trusts, one with a certificate nobody trusts)
and one plain HTTP server, and a port held bound without listening, which
refuses every connection. Writes cert.der and ports.txt into the folder given
as the first argument, then serves until killed."""
import datetime
import http.server
import ipaddress
import os
import socket
import ssl
import sys
import threading
import time

from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import rsa
from cryptography.x509.oid import NameOID

folder = sys.argv[1]
BIG = 64 * 1024 * 1024 + 200 * 1024


def make_cert(name):
    key = rsa.generate_private_key(public_exponent=65537, key_size=2048)
    subject = x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, name)])
    now = datetime.datetime.now(datetime.timezone.utc)
    cert = (x509.CertificateBuilder()
            .subject_name(subject).issuer_name(subject)
            .public_key(key.public_key())
            .serial_number(x509.random_serial_number())
            .not_valid_before(now - datetime.timedelta(days=1))
            .not_valid_after(now + datetime.timedelta(days=30))
            .add_extension(x509.BasicConstraints(ca=True, path_length=None), critical=True)
            .add_extension(x509.SubjectAlternativeName([
                # Wine matches a host only against DNS names, so the address
                # is also written as one.
                x509.DNSName("localhost"), x509.DNSName("127.0.0.1"), x509.IPAddress(ipaddress.ip_address("127.0.0.1"))]), critical=False)
            .sign(key, hashes.SHA256()))
    base = os.path.join(folder, name)
    with open(base + ".pem", "wb") as f:
        f.write(cert.public_bytes(serialization.Encoding.PEM))
    with open(base + ".key", "wb") as f:
        f.write(key.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
                                  serialization.NoEncryption()))
    return cert, base


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def reply(self, status, body):
        self.send_response(status)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        if self.path == "/ok":
            self.reply(200, b"hola")
        elif self.path.startswith("/echo"):
            text = "%s|%s|%s" % (self.path, self.headers.get("User-Agent"), self.headers.get("Cache-Control"))
            self.reply(200, text.encode())
        elif self.path == "/big":
            self.send_response(200)
            self.send_header("Content-Length", str(BIG))
            self.end_headers()
            block = b"b" * 65536
            sent = 0
            try:
                while sent < BIG:
                    n = min(len(block), BIG - sent)
                    self.wfile.write(block[:n])
                    sent += n
            except OSError:
                pass
        elif self.path == "/slow":
            # Far past the client's time-out however busy the machine is.
            time.sleep(120)
            self.reply(200, b"tarde")
        else:
            self.reply(404, "no está".encode())


def serve(cert_base):
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    if cert_base:
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.minimum_version = ssl.TLSVersion.TLSv1_2
        ctx.load_cert_chain(cert_base + ".pem", cert_base + ".key")
        server.socket = ctx.wrap_socket(server.socket, server_side=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server.server_address[1]


trusted, trusted_base = make_cert("qv-test-trusted")
_, untrusted_base = make_cert("qv-test-untrusted")
with open(os.path.join(folder, "cert.der"), "wb") as f:
    f.write(trusted.public_bytes(serialization.Encoding.DER))
closed = socket.socket()
closed.bind(("127.0.0.1", 0))
ports = [serve(trusted_base), serve(untrusted_base), serve(None), closed.getsockname()[1]]
with open(os.path.join(folder, "ports.tmp"), "w") as f:
    f.write(" ".join(str(p) for p in ports))
os.replace(os.path.join(folder, "ports.tmp"), os.path.join(folder, "ports.txt"))
while True:
    time.sleep(3600)
