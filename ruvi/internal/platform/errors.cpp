/*
 * Creates the contract's error values on the heap while the program starts, so static initialisers
 * in other source files must not rely on them.
 */
#include "ruvi/internal/platform/errors.hpp"

namespace ruvi::platform {

// Never destroyed, so threads still running at exit can use them.
const base::Error& ErrClipboardChanged = *new base::Error("ruvi: clipboard contents changed while reading");
const base::Error& ErrClipboardNotPersistent = *new base::Error("ruvi: desktop cannot persist clipboard contents");
// This text and that of ErrWatchOverflow carry no "ruvi: " prefix; the platform tests compare both
// word for word.
const base::Error& ErrUnsupported = *new base::Error("not supported on this platform");
const base::Error& ErrNotificationsDenied = *new base::Error("ruvi: the user does not allow notifications");
const base::Error& ErrSecretNotFound = *new base::Error("ruvi: secret not found");
const base::Error& ErrWatchOverflow = *new base::Error("file watch queue overflow");
const base::Error& ErrInvalidImage = *new base::Error("ruvi: invalid image data");
const base::Error& ErrWindowDestroyed = *new base::Error("ruvi: window has been destroyed");
const base::Error& ErrAmbiguousCookie = *new base::Error("ruvi: cookies: ambiguous cookie key");

}  // namespace ruvi::platform
