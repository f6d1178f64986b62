# SHA-256 (streamed), SHA-512 and SHA-1, with the processor's SHA instructions
# for SHA-256 when it has them.
qvu_module(sha ORACLES OpenSSL::Crypto)
