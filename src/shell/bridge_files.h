#pragma once
// The interface's files as the loopback bridge serves them (GET /<path>, no token needed): exactly the
// window's lookup rules (webassets/webassets.h). Replies over the loopback go out uncompressed, but a
// file is answered with its packed Brotli stream when the request offered "br".
#include <httplib.h>

#include <string_view>

namespace zentrova::shell {

// Whether an Accept-Encoding value takes "br": "br" or "*" listed with a q above zero (no q is 1).
[[nodiscard]] bool accepts_brotli(std::string_view offer);

// Moves the request's Accept-Encoding offer to a header of our own, before routing: the library
// compresses every reply whose request offers a coding, and compressing a large reply costs seconds
// and saves nothing on this link. The request object is the server's (not const in fact).
void set_aside_coding_offer(const httplib::Request& req);

// Answers a GET of an interface file: 200 with the file (its packed Brotli stream when the offer set
// aside takes "br"), or 404 "not found".
void serve_interface_file(const httplib::Request& req, httplib::Response& res);

}  // namespace zentrova::shell
