#pragma once

#include <QString>

// What the build was made from: the project's version and the commit of its
// sources (empty when they are not a git checkout). Read at each build.
namespace BuildInfo {
QString version();
QString commit();
} // namespace BuildInfo
