#include "base/system_text.h"

#include <string.h>

#include <string>

namespace et {

std::string systemText(int errnum) {
  // strerrordesc_np gives the bare description, or null for a number the system does not know
  // (strerror would make up "Unknown error N" instead).
  const char* desc = strerrordesc_np(errnum);
  if (desc == nullptr || *desc == '\0') return "errno " + std::to_string(errnum);
  std::string text(desc);
  // Keep an opening acronym ("RFS specific error") as it is.
  const bool acronym =
      text.size() >= 2 && text[0] >= 'A' && text[0] <= 'Z' && text[1] >= 'A' && text[1] <= 'Z';
  if (!acronym && text[0] >= 'A' && text[0] <= 'Z')
    text[0] = static_cast<char>(text[0] - 'A' + 'a');
  return text;
}

}  // namespace et
