// Arbitrary challenge texts: parsing never reads past its input and the
// authenticate message built from any challenge has the fixed layout.
#include <stdlib.h>

#include <cstdint>
#include <string>

#include "zarvik/common/base64.h"
#include "zarvik/transport/ntlm.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zarvik::transport::NtlmContext ctx;
  ctx.SetNames("tech", "secret", "WS", "DOMAIN");
  ctx.ParseType2(std::string(reinterpret_cast<const char*>(data), size));
  auto type3 = zarvik::Base64Decode(ctx.BuildType3());
  if (!type3 || type3->size() != 64 + 12 + 8 + 4 + 48) abort();
  return 0;
}
