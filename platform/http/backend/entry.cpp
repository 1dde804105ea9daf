#include "platform/http/backend/networkmodule.h"
#include "platform/http/httpbackend.h"

// The module's one exported symbol; everything else in it stays private to it.
extern "C" __attribute__((visibility("default"))) const HttpBackend *corvaneHttpBackend(int version)
{
    static const HttpBackend backend{&performTransfer, &lookUpProxies, &prepareProxyLookup};
    return version == httpBackendVersion ? &backend : nullptr;
}
