# Two Debian packages from the install rules: "tavrel", the program, whose library dependencies
# dpkg-shlibdeps works out; "tavrel-server", the local server, so that the program can be
# installed alone against another server. `make deb` builds both from a Release tree of its own.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "The Tavrel developers <tavrel@tavrel.example>")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL tavrel server)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE https://tavrel.example/)

set(CPACK_DEBIAN_TAVREL_PACKAGE_NAME tavrel)
set(CPACK_COMPONENT_TAVREL_DESCRIPTION "Voice assistant for the Linux desktop
Tavrel's whole interface is the vesk, a small animated shape floating above
all windows. Press a hotkey and speak: Tavrel streams the microphone to its
server and shows the transcript, speaks the reply, or types dictated text into
the focused application.")
set(CPACK_DEBIAN_TAVREL_PACKAGE_SUGGESTS tavrel-server)

set(CPACK_DEBIAN_SERVER_PACKAGE_NAME tavrel-server)
set(CPACK_DEBIAN_SERVER_PACKAGE_ARCHITECTURE all)
# What the server imports and runs: aiohttp, PocketSphinx with its en-us model, espeak-ng, sox.
set(CPACK_DEBIAN_SERVER_PACKAGE_DEPENDS
 "python3, python3-aiohttp, python3-pocketsphinx, pocketsphinx-en-us, espeak-ng, sox")
set(CPACK_COMPONENT_SERVER_DESCRIPTION "Local offline server for Tavrel
Speaks Tavrel's server protocol on 127.0.0.1 with offline speech recognition
(PocketSphinx) and speech (espeak-ng): sign-in, questions, dictation and notes
without a network. Run tavrel-server, then start Tavrel with
TAVREL_SERVER=ws://127.0.0.1:8080.")

include(CPack)
