#pragma once

#include "obfs.h"

namespace pelarin::ssr {

// http_simple / http_post: the first bytes ride in a request line as %XX
// escapes, the answer comes after an HTTP response header.
class HttpObfs final : public Obfs {
public:
    HttpObfs(Context& context, bool post);

    void clientEncode(Bytes& data) override;
    bool clientDecode(Bytes& data) override;
    void serverEncode(Bytes& data) override;
    bool serverDecode(Bytes& data) override;

    // The request for given first bytes, host and user agent (tests fix them).
    Bytes request(View head, std::string_view host, std::string_view userAgent,
                  std::string_view boundary) const;

private:
    Context& m_context;
    bool m_post;
    bool m_sent = false;
    bool m_received = false;
    Bytes m_pending;
};

} // namespace pelarin::ssr
