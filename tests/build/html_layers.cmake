# The HTML engine: the canvas lies below the document and cannot include its headers; the document
# lies below the form controls and cannot include theirs.
tv_planted_include(html_canvas_own_include SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/html_canvas_own_include.cpp
                   LIBS zendra_canvas)
tv_planted_include(html_canvas_back_include SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/html_canvas_back_include.cpp
                   LIBS zendra_canvas WILL_FAIL)
tv_planted_include(html_document_back_include SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/html_document_back_include.cpp
                   LIBS zendra_dom WILL_FAIL)
