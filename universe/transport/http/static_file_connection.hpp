#pragma once

#include "universe/transport/http/conn_base.hpp"

namespace Velmar::Http {

// The smallest connection kind: GET and HEAD of the files below the served root, and POST that
// answers its own body. Tests and the benchmark drive the whole HTTPS stack with it; a file
// asked with the query "chunked" goes out with chunked coding.
class StaticFileConnection : public ConnBase {
public:
    using ConnBase::ConnBase;

protected:
    bool IsKnownMethod(const HttpRequest& request) const override;
    bool ExpectsBody(const HttpRequest& request, std::int64_t contentLength) const override;
    std::unique_ptr<HttpResponse> CreateResponse(HttpRequest& request) override;
};

}  // namespace Velmar::Http
