// The start-up of the form controls: the document model's, then the classes of button, progress,
// meter, textarea, label and the input types registered with the document's factory.
#pragma once

namespace zendra {

void ZendraFormsStartup();

} // namespace zendra
