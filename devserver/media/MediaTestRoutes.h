#pragma once

namespace devserver {

class LocalMediaServer;
class Router;

// With test control: POST /__test/media/token {"identity","name","room"}
// -> {"token","url"}; POST /__test/media/tone {"room","on","identity"?,
// "frequency"?}; GET /__test/media/rooms -> {"rooms"}. A body with an
// unknown key or a value of the wrong type is refused with 400 before
// anything changes. The server must outlive the router.
void addMediaTestRoutes(Router& router, LocalMediaServer& media);

} // namespace devserver
