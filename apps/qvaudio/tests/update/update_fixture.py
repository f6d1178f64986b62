"""Fixture of the update tests: an Ed25519 signer and a loopback file server.

sign KEYDIR MANIFEST_JSON OUT [tamper]   make or reuse KEYDIR/key.pem, write
    KEYDIR/clave_actualizaciones.pub and OUT = {"manifest": ..., "sig": hex};
    with "tamper" the manifest is changed after signing.
pack OUT NAME=TEXT...   a package zip with the files under "QVAudio/".
serve DIR PORTFILE   serve DIR on 127.0.0.1; each request path is appended to
    DIR/_hits.log; /status/NNN answers status NNN; /hold/PATH answers PATH once
    DIR/_release exists (at most 60 s later).
"""
import http.server
import json
import os
import sys
import time

from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PrivateKey


def load_key(keydir):
    pem = os.path.join(keydir, "key.pem")
    if os.path.exists(pem):
        with open(pem, "rb") as f:
            return serialization.load_pem_private_key(f.read(), None)
    key = Ed25519PrivateKey.generate()
    with open(pem, "wb") as f:
        f.write(key.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
                                  serialization.NoEncryption()))
    pub = key.public_key().public_bytes(serialization.Encoding.Raw, serialization.PublicFormat.Raw)
    with open(os.path.join(keydir, "clave_actualizaciones.pub"), "w") as f:
        f.write(pub.hex() + "\n")
    return key


def sign(keydir, manifest_path, out, tamper=False):
    key = load_key(keydir)
    with open(manifest_path, encoding="utf-8") as f:
        manifest = json.load(f)
    canonical = json.dumps(manifest, sort_keys=True, separators=(",", ":"), ensure_ascii=False).encode()
    sig = key.sign(canonical).hex()
    if tamper:
        manifest["size"] = (manifest.get("size") or 0) + 1
    with open(out, "w", encoding="utf-8") as f:
        json.dump({"manifest": manifest, "sig": sig}, f, ensure_ascii=False)


def serve(root, portfile):
    class Handler(http.server.BaseHTTPRequestHandler):
        def log_message(self, *a):
            pass

        def do_GET(self):
            with open(os.path.join(root, "_hits.log"), "a") as f:
                f.write(self.path + "\n")
            if self.path.startswith("/hold/"):
                for _ in range(6000):
                    if os.path.exists(os.path.join(root, "_release")):
                        break
                    time.sleep(0.01)
                self.path = self.path[len("/hold"):]
            if self.path.startswith("/status/"):
                self.send_response(int(self.path[8:]))
                self.send_header("Content-Length", "0")
                self.end_headers()
                return
            path = os.path.join(root, self.path.lstrip("/"))
            if not os.path.isfile(path):
                self.send_response(404)
                self.send_header("Content-Length", "0")
                self.end_headers()
                return
            with open(path, "rb") as f:
                data = f.read()
            self.send_response(200)
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            self.wfile.write(data)

    srv = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    with open(portfile + ".tmp", "w") as f:
        f.write(str(srv.server_address[1]))
    os.rename(portfile + ".tmp", portfile)
    srv.serve_forever()


def pack(out, items):
    import zipfile
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
        for item in items:
            name, text = item.split("=", 1)
            z.writestr("QVAudio/" + name, text)


if __name__ == "__main__":
    if sys.argv[1] == "pack":
        pack(sys.argv[2], sys.argv[3:])
    elif sys.argv[1] == "sign":
        sign(sys.argv[2], sys.argv[3], sys.argv[4], len(sys.argv) > 5 and sys.argv[5] == "tamper")
    else:
        serve(sys.argv[2], sys.argv[3])
