/*
 * Swaps the calling thread's locale for a UTF-8 copy and back.
 */
#include "platform/utf8_thread_locale.h"

#include <locale.h>

namespace platform {

Utf8ThreadLocale::Utf8ThreadLocale() {
  // The thread's other categories stay as they were.
  const locale_t current = duplocale(uselocale(static_cast<locale_t>(nullptr)));
  if (!current) return;
  const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", current);
  // On success newlocale has taken over the duplicate; on failure it is untouched and must be
  // freed here.
  if (!utf8) {
    freelocale(current);
    return;
  }
  utf8_ = utf8;
  previous_ = uselocale(utf8);
}

Utf8ThreadLocale::~Utf8ThreadLocale() {
  if (!utf8_) return;
  uselocale(static_cast<locale_t>(previous_));
  freelocale(static_cast<locale_t>(utf8_));
}

} // namespace platform
