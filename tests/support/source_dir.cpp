/*
 * Answers the source tree path that KORVALENT_SOURCE_DIR fixes at build time.
 */
#include "support/build_paths.h"

namespace korvalent::testing {

std::filesystem::path source_dir() { return KORVALENT_SOURCE_DIR; }

}  // namespace korvalent::testing
