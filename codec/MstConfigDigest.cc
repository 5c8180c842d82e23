// The MST configuration digest (802.1Q-2005 13.7): HMAC-MD5 over the 4096-entry
// VLAN-to-MSTI configuration table, each entry two bytes, most significant first.
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstring>

#include "Stp/StpBpdu.h"
#include "kiv/Exception.h"

namespace Stp {

namespace {

// The configuration digest signature key of 802.1Q-2005 Table 13-1.
constexpr U8 configDigestKey[16] = {0x13, 0xAC, 0x06, 0xA6, 0x2E, 0x47, 0xFD, 0x51,
                                    0xF9, 0x5D, 0x2B, 0xA2, 0x43, 0xCD, 0x03, 0x46};

constexpr unsigned tableEntries = 4096;
constexpr U16 minId = 1;
constexpr U16 maxId = 4094;

} // namespace

MstpConfigDigest calculateConfigDigest(const Kiv::String8& vlanToMsti) {
   // Every instance set publishes the bridge's digest: a bring-up of thousands of PVST
   // sets asks for the same table's thousands of times, and the HMAC of 8 KB is dear.
   thread_local struct {
      bool valid = false;
      Kiv::String8 vlanToMsti;
      MstpConfigDigest digest;
   } last;
   if (last.valid && last.vlanToMsti == vlanToMsti) return last.digest;
   U8 table[tableEntries * 2];
   memset(table, 0, sizeof table);
   const U8* records = reinterpret_cast<const U8*>(vlanToMsti.data());
   for (size_t i = 0; i + 4 <= vlanToMsti.size(); i += 4) {
      U16 vlanId = U16(records[i] << 8 | records[i + 1]);
      U16 msti = U16(records[i + 2] << 8 | records[i + 3]);
      // A VLAN or MSTI outside 1 to 4094 cannot be configured; such a record must
      // neither write outside the table nor enter it.
      if (vlanId < minId || vlanId > maxId || msti < minId || msti > maxId) continue;
      table[vlanId * 2] = U8(msti >> 8);
      table[vlanId * 2 + 1] = U8(msti);
   }
   U8 md[EVP_MAX_MD_SIZE] = {};
   unsigned mdLen = 0;
   // The one-shot HMAC of OpenSSL 3 (no HMAC_CTX to initialise or clean up).
   U8* result =
       HMAC(EVP_md5(), configDigestKey, sizeof configDigestKey, table, sizeof table, md, &mdLen);
   KIV_ASSERT(result != nullptr && mdLen == MstpConfigDigest::size);
   MstpConfigDigest digest;
   for (unsigned i = 0; i < MstpConfigDigest::size; ++i) digest.rawByteIs(i, md[i]);
   last.valid = true;
   last.vlanToMsti = vlanToMsti;
   last.digest = digest;
   return digest;
}

Kiv::String8 configDigestHexStr(const MstpConfigDigest& digest) { return digest.stringValue(); }

} // namespace Stp
