# The Debian package, made by CPack with -DDISCGRAFT_PACKAGE=ON and an install
# prefix of /usr (release/make.sh does both): the binary, the man page
# gzipped, and README, the manual, CHANGELOG and the copyright in /usr/share/doc/discgraft.
option(DISCGRAFT_PACKAGE "Install the files of the Debian package" OFF)
if(NOT DISCGRAFT_PACKAGE)
  return()
endif()

set(doc_dir ${CMAKE_INSTALL_DATADIR}/doc/${PROJECT_NAME})
set(packaged ${CMAKE_CURRENT_BINARY_DIR}/packaged)
file(MAKE_DIRECTORY ${packaged})
string(TIMESTAMP release_date "%a, %d %b %Y 00:00:00 +0000" UTC)
set(maintainer "discgraft developers <discgraft@packages.debian.invalid>")
file(WRITE ${packaged}/changelog.Debian
     "${PROJECT_NAME} (${PROJECT_VERSION}) unstable; urgency=medium\n\n"
     "  * Release ${PROJECT_VERSION}; see CHANGELOG.md.\n\n"
     " -- ${maintainer}  ${release_date}\n")
file(READ ${CMAKE_CURRENT_SOURCE_DIR}/LICENSE license_text)
file(WRITE ${packaged}/copyright
     "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
     "Upstream-Name: ${PROJECT_NAME}\n\n"
     "Files: *\nCopyright: 2026 The discgraft developers\nLicense: Expat\n\n"
     "License: Expat\n")
string(REGEX REPLACE "\n\n" "\n.\n" license_paragraphs "${license_text}")
string(REGEX REPLACE "\n([^\n])" "\n \\1" license_indented "${license_paragraphs}")
file(APPEND ${packaged}/copyright " ${license_indented}")

find_program(GZIP gzip REQUIRED)
add_custom_command(OUTPUT ${packaged}/discgraft.1.gz ${packaged}/changelog.gz ${packaged}/changelog.Debian.gz
                   COMMAND ${GZIP} -9n -c ${CMAKE_CURRENT_SOURCE_DIR}/man/discgraft.1 > ${packaged}/discgraft.1.gz
                   COMMAND ${GZIP} -9n -c ${CMAKE_CURRENT_SOURCE_DIR}/CHANGELOG.md > ${packaged}/changelog.gz
                   COMMAND ${GZIP} -9n -c ${packaged}/changelog.Debian > ${packaged}/changelog.Debian.gz
                   DEPENDS man/discgraft.1 CHANGELOG.md ${packaged}/changelog.Debian)
add_custom_target(packaged_docs ALL DEPENDS ${packaged}/discgraft.1.gz)

# The package gets the gzipped man page instead of the plain one.
install(CODE "file(REMOVE \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_MANDIR}/man1/discgraft.1\")")
install(FILES ${packaged}/discgraft.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES README.md docs/manual.md ${packaged}/copyright ${packaged}/changelog.gz ${packaged}/changelog.Debian.gz
        DESTINATION ${doc_dir})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${maintainer}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${maintainer}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "make PPF patches from raw CD images, apply, check and undo them")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "discgraft makes PPF patches from a raw CD image of 2352-byte sectors,\n\
for translators and modders of games on CD. Given the image (its cue\n\
sheet or .bin) and the changed files, it finds each file by its ISO 9660\n\
path and writes a patch that leaves a valid disc: EDC and ECC recomputed,\n\
directory sizes updated, the real image size and check block in the\n\
header. It also applies PPF 1.0, 2.0 and 3.0 patches to an image, checks\n\
a patch against an image without writing anything, and undoes PPF 3.0\n\
patches that carry undo data.")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_FILE_NAME "${PROJECT_NAME}_${PROJECT_VERSION}_amd64.deb")
set(CPACK_STRIP_FILES ON)
include(CPack)
