# Ed25519 signature verification of update manifests.
qvu_module(ed25519 DEPS qvu_sha ORACLES PkgConfig::QVU_SODIUM)
