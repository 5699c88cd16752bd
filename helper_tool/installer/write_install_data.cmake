# Writes the installer's data header: the pinned SHA-256 of the helper and
# the texts of the systemd units and the job file.
#   cmake -DHELPER=<file> -DUNITS=<folder> -DOUT=<header> -P write_install_data.cmake
file(SHA256 ${HELPER} digest)
file(READ ${UNITS}/com.bkw.HeronTool.socket socket_unit)
file(READ ${UNITS}/com.bkw.HeronTool.service service_unit)
file(READ ${UNITS}/com.bkw.HeronTool.plist job_file)
file(WRITE ${OUT}.tmp "#pragma once\n// Generated at build time from the built helper and its unit templates.\n"
  "namespace heron::install_data {\n"
  "inline constexpr char helper_sha256[] = \"${digest}\";\n"
  "inline constexpr char socket_unit[] = R\"unit(${socket_unit})unit\";\n"
  "inline constexpr char service_unit[] = R\"unit(${service_unit})unit\";\n"
  "inline constexpr char job_file[] = R\"unit(${job_file})unit\";\n"
  "}\n")
file(COPY_FILE ${OUT}.tmp ${OUT} ONLY_IF_DIFFERENT)
