# Update package reader: zip directory, path checks, DEFLATE and CRC-32.
qvu_module(zip DEPS qvsuite_sys qv_json ORACLES ZLIB::ZLIB)
