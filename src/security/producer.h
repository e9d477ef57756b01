#pragma once

#include <string_view>

namespace docseal {

// The tag on the second header line of every output file.
inline constexpr std::string_view kProducerTag = "docseal";

// The fixed text whose MD5 digest is the file identifier of every encrypted output.
inline constexpr std::string_view kProducerText = "docseal PDF protection library";

}  // namespace docseal
