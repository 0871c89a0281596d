// The HTTP front's reading of what clients and origins send: requests and
// responses cut into pieces chosen by the input, the heads rewritten, the
// targets checked. The reader may refuse (a failure with its status) but must
// never crash, read out of bounds, or hold more than its limits allow.
#include "http_message.h"

#include <cstdint>
#include <cstdlib>
#include <string>

using namespace pelarin::ssr::http;

namespace {

void check(bool condition)
{
    if (!condition) {
        std::abort();
    }
}

void read(Reader::Kind kind, const std::uint8_t* data, std::size_t size)
{
    if (size < 2) {
        return;
    }
    // The first byte picks the piece size, the second whether a response answers HEAD.
    const std::size_t step = std::size_t(data[0]) * 13 + 1;
    const bool head = data[1] & 1;
    data += 2;
    size -= 2;
    const HeadLimits limits{256, 2048};
    Reader r(kind, limits);
    r.expectNoBody(head);
    std::size_t at = 0;
    std::size_t headBytes = 0;
    for (int messages = 0; at < size && messages < 64;) {
        const Reader::State before = r.state();
        const std::size_t n = r.feed(reinterpret_cast<const char*>(data + at), std::min(step, size - at));
        check(n <= std::min(step, size - at));
        at += n;
        if (before == Reader::State::head) {
            headBytes += n;
        }
        if (r.state() == Reader::State::failed) {
            check(r.failure().status == 400 || r.failure().status == 431);
            check(!r.failure().reason.empty());
            return;
        }
        if (r.state() != Reader::State::head && before == Reader::State::head) {
            // A head that passed stayed within its limit.
            check(headBytes <= limits.total);
            const Head& h = r.head();
            if (kind == Reader::Kind::request) {
                Failure why;
                const auto to =
                    h.method == "CONNECT" ? connectTarget(h.target, why) : absoluteTarget(h.target, why);
                if (to) {
                    check(!to->host.empty() && to->host.size() <= 255 && to->port != 0);
                    check(to->addressHeader().size() >= 5); // type, length, one letter, port
                    if (h.method != "CONNECT") {
                        const std::string out = originRequest(h, *to);
                        check(out.size() >= 4 && out.compare(out.size() - 4, 4, "\r\n\r\n") == 0);
                    }
                } else {
                    check(why.status == 400);
                }
            } else {
                const std::string out = clientResponse(h, true, false);
                check(out.rfind("HTTP/1.1 ", 0) == 0);
            }
            headBytes = 0;
        }
        if (r.state() == Reader::State::done) {
            ++messages;
            r.next();
            r.expectNoBody(head);
        } else {
            check(n > 0); // a reader that takes nothing and does not fail would be fed forever
        }
    }
    r.end();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    read(Reader::Kind::request, data, size);
    read(Reader::Kind::response, data, size);
    return 0;
}
