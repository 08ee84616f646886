#pragma once
// The shared cookie store and the reading of its cookies (cookies.cpp), beside the
// application controller's cookie operations.
#include "base/error.hpp"
#include "ruvi/internal/darwin/objc.hpp"
#include "ruvi/internal/platform/web.hpp"

namespace ruvi::darwin {

// The HTTP cookie store of WebKit's default website data store; on a system without
// one (or without cookies' SameSite policy) an error wrapping the unsupported error.
base::Result<objc::ID> cookieStore();
// An NSHTTPCookie as the framework's cookie: the domain lower-cased, SameSite lower-cased
// ("none" for none), the expiry in whole seconds unless the cookie is for the session.
platform::Cookie readCookie(objc::ID cookie);

}  // namespace ruvi::darwin
