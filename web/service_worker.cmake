# Writes the page's service worker from web/sw.js: the list of the files it
# caches, a cache name made of the version and a digest of those files, so
# that any change to the page gives the browser a new cache to fill, and the
# page's Content-Security-Policy, taken from the meta tag of index.html.
#   cmake -DSOURCE=sw.js -DOUTPUT=page/sw.js -DPAGE_DIR=page -DVERSION=0.1 -DFILES=a,b -P service_worker.cmake
string(REPLACE "," ";" FILES "${FILES}")
set(digests "")
set(listed "")
foreach(file ${FILES})
  file(SHA256 ${PAGE_DIR}/${file} digest)
  string(APPEND digests "${file} ${digest}\n")
  list(APPEND listed "'${file}'")
endforeach()
string(SHA256 digest "${digests}")
string(SUBSTRING ${digest} 0 16 digest)
set(PAGE_CACHE "discgraft-${VERSION}-${digest}")
list(JOIN listed ", " PAGE_CACHED_FILES)
file(READ ${PAGE_DIR}/index.html html)
string(REGEX MATCH "http-equiv=\"Content-Security-Policy\" content=\"([^\"]+)\"" policy "${html}")
if(NOT policy)
  message(FATAL_ERROR "index.html declares no Content-Security-Policy")
endif()
set(PAGE_POLICY "${CMAKE_MATCH_1}")
configure_file(${SOURCE} ${OUTPUT} @ONLY)
