// Layout's answers to the document model's render-tree queries (hit tests, nearest text,
// baselines, page positions, scrolling), registered at start-up.
#pragma once

namespace zendra {

void RegisterLayoutQueries();

} // namespace zendra
