// The JSON API's readers of request bodies: a receipt's or invoice's document,
// a cash operation, the depth test and the request key. Outside input all of
// them; none may crash, and a document taken must hold what the checks allow.
#include "api/apidocument.h"
#include "fuzzcore.h"

#include <cmath>
#include <cstdlib>

using namespace vkp;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray body = fuzz::bytes(data, size);
    (void)api::JsonDepth(body);
    for (const bool invoice : {false, true}) {
        api::TApiDocument doc;
        api::TApiProblem problem;
        if (api::ReadDocument(body, invoice, doc, problem)) {
            // A document taken has items, and every amount is a finite number.
            if (doc.items.isEmpty() || !std::isfinite(doc.total))
                std::abort();
            for (const api::TApiItem &i : doc.items)
                if (!std::isfinite(i.value) || !std::isfinite(i.quantity) || i.name.isEmpty())
                    std::abort();
        } else if (problem.isEmpty()) {
            std::abort(); // a refusal always says why
        }
    }
    bool in = false;
    double amount = 0;
    api::TApiProblem problem;
    (void)api::ReadCashBody(body, in, amount, problem);
    (void)api::ValidRequestKey(QString::fromUtf8(body));
    return 0;
}
