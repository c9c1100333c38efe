// Bytes handed to fmi2DeSerializeFMUstate come from the host's storage or
// another process: whatever they hold, the unit refuses them with an error
// or restores a state it can continue from; it never crashes or leaks.
//
// An input is taken in one of two ways (bit 0 of its first byte decides):
// as a whole image, or as a patch of a valid image of the linked model made
// at start-up (a 4-byte offset and the bytes to write there, an optional cut
// after them: bit 1). Bit 2 chooses what happens to the seal:
//   clear: the image is sealed again (a whole input is taken as the state
//          behind a new seal), as a host that edits an image would, so that
//          the serialiser's and the unit's own checks behind the digest are
//          reached; a restored state is then stepped on;
//   set:   the bytes are handed over as they are, and any whose image (as
//          long as its seal says: bytes after it are not read) differs from
//          the valid image must be refused (the digest's promise): the
//          target aborts when such an image is accepted.
// The same target is built with the test model and with Vantrel.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "driver/fmu_instance.h"
#include "vex/image_seal.h"

namespace {

void quietLogger(fmi2ComponentEnvironment, fmi2String, fmi2Status, fmi2String, fmi2String, ...) {}
const fmi2CallbackFunctions kCallbacks = {quietLogger, calloc, free, nullptr, nullptr};

fmi2Component running() {
    fmi2Component c = fmi2Instantiate("fuzz", fmi2ModelExchange, modelDescriptor.guid, nullptr, &kCallbacks, 0, 0);
    if (c == nullptr) abort();
    fmi2EnterInitializationMode(c);
    fmi2ExitInitializationMode(c);
    return c;
}

const std::vector<char> &validImage() {
    static const std::vector<char> image = [] {
        fmi2Component c = running();
        fmi2FMUstate state = nullptr;
        size_t size = 0;
        if (fmi2GetFMUstate(c, &state) != fmi2OK || fmi2SerializedFMUstateSize(c, state, &size) != fmi2OK) abort();
        std::vector<char> bytes(size);
        if (fmi2SerializeFMUstate(c, state, bytes.data(), size) != fmi2OK) abort();
        fmi2FreeFMUstate(c, &state);
        fmi2FreeInstance(c);
        return bytes;
    }();
    return image;
}

// Seals the image again over its first kHeaderSize bytes.
void reseal(std::vector<char> &image) {
    if (image.size() < image_seal::kHeaderSize) return;
    image_seal::seal(reinterpret_cast<unsigned char *>(image.data()), image.size() - image_seal::kHeaderSize,
                     modelDescriptor.guid);
}

// VEX_FUZZ_MODE=resealed or =unsealed holds a run to one mode.
int forcedMode() {
    static const int mode = [] {
        const char *text = std::getenv("VEX_FUZZ_MODE");
        if (text == nullptr) return -1;
        return std::strcmp(text, "resealed") == 0 ? 1 : std::strcmp(text, "unsealed") == 0 ? 0 : -1;
    }();
    return mode;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    const bool resealed = forcedMode() >= 0 ? forcedMode() == 1 : (data[0] & 4) == 0;
    std::vector<char> image;
    if ((data[0] & 1) == 0) {
        // Sealed again, a whole input is the state behind the seal.
        if (resealed) image.assign(image_seal::kHeaderSize, 0);
        image.insert(image.end(), data + 1, data + size);
    } else {
        if (size < 6) return 0;
        image = validImage();   // hundreds of KB: far larger than generated inputs
        uint32_t offset;
        std::memcpy(&offset, data + 1, 4);
        offset %= static_cast<uint32_t>(image.size());
        size_t n = std::min(size - 5, image.size() - offset);
        std::memcpy(image.data() + offset, data + 5, n);
        if ((data[0] & 2) != 0) image.resize(offset + n);   // cut after the patch
    }
    if (resealed) reseal(image);
    const std::vector<char> &valid = validImage();
    const bool changed = image.size() < valid.size() || !std::equal(valid.begin(), valid.end(), image.begin());
    fmi2Component c = running();
    fmi2FMUstate state = nullptr;
    if (fmi2DeSerializeFMUstate(c, image.data(), image.size(), &state) == fmi2OK) {
        // Unsealed, only the valid image itself (bytes after it or not) may pass.
        if (!resealed && changed) abort();
        if (fmi2SetFMUstate(c, state) == fmi2OK) {
            size_t n = static_cast<FmuInstance *>(c)->nX;
            std::vector<double> x(n + 1), dx(n + 1);
            fmi2GetContinuousStates(c, x.data(), n);
            fmi2GetDerivatives(c, dx.data(), n);
            fmi2EnterEventMode(c);
            fmi2EventInfo info{};
            fmi2NewDiscreteStates(c, &info);
        }
        fmi2FreeFMUstate(c, &state);
    }
    fmi2FreeInstance(c);
    return 0;
}
