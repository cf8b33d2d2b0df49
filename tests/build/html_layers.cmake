# The HTML engine's layers see only the headers of the libraries they link: the canvas lies below
# the document and cannot include its headers; style lies between them and cannot include the
# document's either; the document lies below the form controls and cannot include theirs. Each planted source is a library outside the default build that links
# what its layer links; its test builds it and expects the build to fail. The twin includes a
# header of its own layer and must build, so that the failure comes from the include alone.

# tv_html_planted_include(NAME SOURCE file LIBS lib... [WILL_FAIL]): one planted source and the
# test that builds it.
function(tv_html_planted_include name)
  cmake_parse_arguments(P "WILL_FAIL" "SOURCE" "LIBS" ${ARGN})
  add_library(${name} STATIC EXCLUDE_FROM_ALL ${CMAKE_CURRENT_LIST_DIR}/${P_SOURCE})
  target_link_libraries(${name} PRIVATE ${P_LIBS})
  add_test(NAME build_${name} COMMAND ${CMAKE_COMMAND} --build ${CMAKE_BINARY_DIR} --target ${name})
  # One build of the tree at a time.
  set_tests_properties(build_${name} PROPERTIES LABELS "build;html" RESOURCE_LOCK build_tree TIMEOUT 600
                       WILL_FAIL ${P_WILL_FAIL})
endfunction()

tv_html_planted_include(html_canvas_own_include SOURCE html_canvas_own_include.cpp LIBS zendra_canvas)
tv_html_planted_include(html_canvas_back_include SOURCE html_canvas_back_include.cpp LIBS zendra_canvas WILL_FAIL)
tv_html_planted_include(html_style_own_include SOURCE html_style_own_include.cpp LIBS zendra_style)
tv_html_planted_include(html_style_back_include SOURCE html_style_back_include.cpp LIBS zendra_style WILL_FAIL)
tv_html_planted_include(html_document_back_include SOURCE html_document_back_include.cpp LIBS zendra_dom WILL_FAIL)
