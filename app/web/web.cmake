# The web panel of zfis (`zfis serve`): the HTTP library and the page's files, embedded in
# the executable so that the server needs nothing beside it.
pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)

set(zfis_pagina_dir ${CMAKE_SOURCE_DIR}/app/web/pagina)
set(zfis_pagina_files ${zfis_pagina_dir}/index.html ${zfis_pagina_dir}/app.css
  ${zfis_pagina_dir}/app.js)
set(zfis_pagina_cpp ${CMAKE_BINARY_DIR}/gerado/pagina_web.cpp)
string(REPLACE ";" "|" zfis_pagina_lista "${zfis_pagina_files}")
add_custom_command(OUTPUT ${zfis_pagina_cpp}
  COMMAND ${CMAKE_COMMAND} -DSAIDA=${zfis_pagina_cpp} -DARQUIVOS=${zfis_pagina_lista}
    -P ${CMAKE_SOURCE_DIR}/app/web/embutir.cmake
  DEPENDS ${zfis_pagina_files} ${CMAKE_SOURCE_DIR}/app/web/embutir.cmake
  COMMENT "Embutindo a página do painel web" VERBATIM)
target_sources(zfis PRIVATE ${zfis_pagina_cpp})
target_link_libraries(zfis PRIVATE PkgConfig::HTTPLIB Threads::Threads)
