# The manual page and the Debian changelog, compressed as Debian ships them,
# plus the copyright file.

# The manual page carries the version itself, so that it reads right in a
# checkout too; its header must name this version.
file(STRINGS docs/zarnivel.1 ZARNIVEL_MAN_HEADER REGEX "^\\.TH " LIMIT_COUNT 1)
if(NOT ZARNIVEL_MAN_HEADER MATCHES "\"zarnivel ${PROJECT_VERSION}\"")
  message(FATAL_ERROR "docs/zarnivel.1: the .TH line does not name zarnivel ${PROJECT_VERSION}")
endif()
configure_file(docs/zarnivel.1 ${CMAKE_BINARY_DIR}/doc/zarnivel.1 COPYONLY)

# The changelog's newest entry must name this version.
file(STRINGS packaging/changelog ZARNIVEL_CHANGELOG_TOP LIMIT_COUNT 1)
if(NOT ZARNIVEL_CHANGELOG_TOP MATCHES "^zarnivel \\(${PROJECT_VERSION}-")
  message(FATAL_ERROR "packaging/changelog: the newest entry is not for ${PROJECT_VERSION}")
endif()

find_program(GZIP gzip REQUIRED)
add_custom_command(
  OUTPUT ${CMAKE_BINARY_DIR}/doc/zarnivel.1.gz ${CMAKE_BINARY_DIR}/doc/changelog.Debian.gz
  COMMAND ${GZIP} -9nc ${CMAKE_BINARY_DIR}/doc/zarnivel.1 > ${CMAKE_BINARY_DIR}/doc/zarnivel.1.gz
  COMMAND ${GZIP} -9nc ${CMAKE_SOURCE_DIR}/packaging/changelog
          > ${CMAKE_BINARY_DIR}/doc/changelog.Debian.gz
  DEPENDS ${CMAKE_BINARY_DIR}/doc/zarnivel.1 ${CMAKE_SOURCE_DIR}/packaging/changelog
  VERBATIM)
add_custom_target(zarnivel_docs ALL
  DEPENDS ${CMAKE_BINARY_DIR}/doc/zarnivel.1.gz ${CMAKE_BINARY_DIR}/doc/changelog.Debian.gz)

install(FILES ${CMAKE_BINARY_DIR}/doc/zarnivel.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${CMAKE_BINARY_DIR}/doc/changelog.Debian.gz packaging/copyright
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES packaging/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides
        RENAME zarnivel)
