# Canonical JSON and value texts of update manifests, version numbers and
# hexadecimal input.
qvu_module(lib DEPS qvsuite_sys qv_json)
