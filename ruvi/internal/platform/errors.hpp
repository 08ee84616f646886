#pragma once
// The contract's error values. Each is one fixed value: compare with err.Is(ErrX),
// which also finds it inside a wrapped or joined error.
#include "base/error.hpp"

namespace ruvi::platform {

extern const base::Error& ErrClipboardChanged;        // "ruvi: clipboard contents changed while reading"
extern const base::Error& ErrClipboardNotPersistent;  // "ruvi: desktop cannot persist clipboard contents"
extern const base::Error& ErrUnsupported;             // "not supported on this platform"
extern const base::Error& ErrNotificationsDenied;     // "ruvi: the user does not allow notifications"
extern const base::Error& ErrSecretNotFound;          // "ruvi: secret not found"
extern const base::Error& ErrWatchOverflow;           // "file watch queue overflow"
extern const base::Error& ErrInvalidImage;            // "ruvi: invalid image data"
extern const base::Error& ErrWindowDestroyed;         // "ruvi: window has been destroyed"
// DeleteCookie found more than one stored cookie for the key.
extern const base::Error& ErrAmbiguousCookie;  // "ruvi: cookies: ambiguous cookie key"

}  // namespace ruvi::platform
