// Layout's answers to the document model's render-tree queries (hit tests, nearest text, line
// fragments, baselines, page positions, scrolling), and the element drawer that lets each box's
// element paint itself; registered at start-up.
#pragma once

namespace zendra {

void RegisterLayoutQueries();

} // namespace zendra
