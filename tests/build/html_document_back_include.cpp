// Built as part of the document layer: a header of the form controls above it must not be found.
#include "zendra_document.h"
#include "zendra_el_button.h"

int HtmlDocumentBackInclude() {
    return sizeof(zendra::TZendraElButton) > 0 ? 0 : 1;
}
