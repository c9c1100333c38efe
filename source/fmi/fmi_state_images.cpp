// Serialised FMU states: a saved state as a tpl image laid out by the tables
// of the state's fields (fmu_state_fields.h), and back. The image holds
// values only; restoring checks every size and index against this unit
// before anything of the destination changes.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "files/tpl.h"
#include "cosim/cosim_step.h"
#include "fmi/fmi_calls.h"
#include "fmi/fmi_functions.h"
#include "fmi/fmu_state.h"
#include "fmi/fmu_state_copy.h"
#include "fmi/fmu_state_fields.h"
#include "fmi/image_storage.h"
#include "fmi/phase_codes.h"
#include "solvers/delay_buffers.h"
#include "vex/image_seal.h"

namespace {

// One image's values, apart from any state: a state is copied in here
// before it is written as an image, and an image is unpacked in here and
// checked before it reaches a state. `record` holds the scalars and points
// into the arrays, so that the tables of the run's fields copy and check it
// as any record. The large parts lie in the instance's image storage, which
// outlives the call: every value in them is written before it is read (a
// state's fields are copied whole, an image is unpacked whole).
struct ImageFields {
    SavedState record{};
    double *arrays = nullptr;      // every array of the table, count + 1 each, in table order
    size_t arrayCount = 0;
    std::vector<char *> SP;        // 2 nSP + 1 texts: SP, builtSP, the GUID
    PhaseCodes codes;   // the phase, as the image carries it
    double DUSER[DUSER_SIZE] = {};
    int32_t IUSER[IUSER_SIZE] = {};
    TplBin block{nullptr, 0};
    // The delay lines' points, oldest first: per line its times, then its
    // values, as many as the line's record in the block says.
    TplBin points{nullptr, 0};
    int32_t delayCount = 0;
    bool unpacked = false;        // texts came from the serialiser's allocator (block and points: placeImageBin)
    // An image of the earlier format carried every line as a ring of
    // kLegacyRing points (times, then values, line after line), unpacked
    // into `legacyRings` and converted into `converted`, which `points`
    // then describes.
    bool legacy = false;
    std::vector<double> legacyRings, converted;

    explicit ImageFields(const FmuInstance *unit) : SP(2 * unit->nSP + 1, nullptr) {
        record.nX = unit->nX;
        record.nU = unit->nU;
        record.nY = unit->nY;
        record.nW = unit->nW;
        record.nDP = unit->nDP;
        record.nSP = unit->nSP;
        record.nZ = unit->nZ;
        record.nExtraReals1 = unit->nExtraReals1;
        record.nExtraReals2 = unit->nExtraReals2;
        for (const ArrayField &a : kStateArrays) arrayCount += static_cast<size_t>(record.*a.count + 1);
        record.DUSER = DUSER;
        record.IUSER = IUSER;
        if (unit->modelData != nullptr) delayCount = unit->modelData->dims.nDelays > 0 ? unit->modelData->dims.nDelays : 0;
    }
    // The arrays in `storage`'s area; false when it cannot be had.
    bool placeArrays(FmuInstance *instance, ImageStorage &storage) {
        if (!reserveImageArea(instance, storage.arrays, arrayCount * sizeof(double))) return false;
        arrays = reinterpret_cast<double *>(storage.arrays.data);
        size_t at = 0;
        for (const ArrayField &a : kStateArrays) {
            record.*a.values = arrays + at;
            at += static_cast<size_t>(record.*a.count + 1);
        }
        return true;
    }
    ~ImageFields() {
        if (!unpacked) return;
        for (char *text : SP) tpl_hook.free(text);
    }
    ImageFields(const ImageFields &) = delete;
    ImageFields &operator=(const ImageFields &) = delete;
};

// The format of a scalar of the tables.
const char *formatOf(FieldType type) {
    return type == FieldType::Int32 ? "i" : type == FieldType::Double ? "f" : "U";
}

// A settings array as one structure of a value for each word: "S(fffff)".
template <size_t N>
std::string structureOf(const ScalarField (&words)[N]) {
    std::string format = "S(";
    for (const ScalarField &w : words) format += formatOf(w.type);
    return format + ")";
}

// The image's variables in the order of its layout, each scalar with the
// format of its type in the table.
std::vector<TplItem> imageItems(ImageFields &f) {
    static const std::string duser = structureOf(kDuserWords), iuser = structureOf(kIuserWords);
    char *record = reinterpret_cast<char *>(static_cast<RunRecord *>(&f.record));
    std::vector<TplItem> items;
    const ScalarField *scalar = kStateScalars;
    for (const ImagePlace &place : kImageLayout) switch (place.part) {
        case ImagePart::Scalars:
            // The table's own check makes every run end at one of its rows.
            for (bool last = false; !last; ++scalar) {
                items.push_back({formatOf(scalar->type), record + scalar->offset, 0});
                last = std::strcmp(scalar->name, place.through) == 0;
            }
            break;
        case ImagePart::Arrays: items.push_back({"f#", f.arrays, static_cast<int>(f.arrayCount)}); break;
        case ImagePart::Texts: items.push_back({"s#", f.SP.data(), static_cast<int>(f.SP.size())}); break;
        case ImagePart::StateCode: items.push_back({"i", &f.codes.state, 0}); break;
        case ImagePart::NewDiscreteStatesNeeded: items.push_back({"i", &f.codes.newDiscreteStatesNeeded, 0}); break;
        case ImagePart::EventModeEntered: items.push_back({"i", &f.codes.eventModeEntered, 0}); break;
        case ImagePart::EventPassMade: items.push_back({"i", &f.codes.eventPassMade, 0}); break;
        case ImagePart::Duser: items.push_back({duser.c_str(), f.DUSER, 0}); break;
        case ImagePart::Iuser: items.push_back({iuser.c_str(), f.IUSER, 0}); break;
        case ImagePart::ModelBlock: items.push_back({"B", &f.block, 0}); break;
        case ImagePart::Delays:
            if (f.legacy)
                items.push_back({"f#", f.legacyRings.data(), static_cast<int>(f.legacyRings.size())});
            else
                items.push_back({"B", &f.points, 0});
            break;
        }
    return items;
}

// An image's model block and points are unpacked into the instance's image
// storage: a host whose heap is trimmed between calls would otherwise pay
// for fresh pages at every image it restores.
struct BinPlaces {
    FmuInstance *instance;
    ImageStorage *storage;
    const ImageFields *fields;
};
void *placeImageBin(void *context, const TplBin *bin, size_t size) {
    const BinPlaces &places = *static_cast<const BinPlaces *>(context);
    HostArea *area = bin == &places.fields->block    ? &places.storage->block
                     : bin == &places.fields->points ? &places.storage->points
                                                     : nullptr;
    if (area == nullptr || !reserveImageArea(places.instance, *area, size)) return nullptr;
    return area->data;
}

tpl_node *createTplMap(ImageFields &f) {
    const std::vector<TplItem> items = imageItems(f);
    return tpl_map_items(items.data(), items.size());
}

struct MapHolder {
    tpl_node *map;
    ~MapHolder() { tpl_free(map); }
};

// What keeps a state from its image.
enum class TakeFault : uint8_t { None, DelaysDiffer, OutOfMemory };

// Fills the fields from a saved state, with a copy of its model block
// without pointers, in the instance's image storage. An image carries the
// points each delay line holds, oldest first, and the line's record says how
// many (its counts as for a line holding exactly them). With `values` false the fields
// only take the sizes of what they would hold, which is all an image's size
// depends on: nothing is copied but the texts' pointers.
TakeFault takeState(FmuInstance *instance, const SavedState *state, ImageFields &f, ImageStorage &storage,
                    bool values) {
    if (!f.placeArrays(instance, storage)) return TakeFault::OutOfMemory;
    if (values) copyStateFields(state, &f.record);
    f.codes = phaseCodesOf(state->phase);
    for (uint64_t i = 0; i < state->nSP; ++i) {
        f.SP[i] = state->SP[i];
        f.SP[state->nSP + i] = state->builtSP[i];
    }
    f.SP.back() = const_cast<char *>(modelDescriptor.guid);
    if (state->modelData == nullptr) return TakeFault::None;
    const size_t size = state->modelData->totalSize;
    DelayBuffer *buffers = nullptr;
    int32_t count = 0;
    getDelayStateBlock(state->modelData, &buffers, &count);
    if (count != f.delayCount) return TakeFault::DelaysDiffer;
    size_t total = 0;
    for (int32_t k = 0; k < count; ++k) {
        const int n = delayPointCount(buffers[k]);
        if (n == 0) return TakeFault::DelaysDiffer;
        total += 2 * static_cast<size_t>(n);
    }
    if (total * sizeof(double) > UINT32_MAX) return TakeFault::OutOfMemory;
    if (!values) {
        // Measured only: what the serialiser reads of these is their size.
        f.block = TplBin{state->modelData, static_cast<uint32_t>(size)};
        f.points = TplBin{state->modelData, static_cast<uint32_t>(total * sizeof(double))};
        return TakeFault::None;
    }
    if (!reserveImageArea(instance, storage.block, size) ||
        !reserveImageArea(instance, storage.points, total * sizeof(double)))
        return TakeFault::OutOfMemory;
    std::memcpy(storage.block.data, state->modelData, size);
    auto *copy = reinterpret_cast<ModelData *>(storage.block.data);
    clearModelDataPointers(copy);
    f.block = TplBin{storage.block.data, static_cast<uint32_t>(size)};
    auto *at = reinterpret_cast<double *>(storage.points.data);
    f.points = TplBin{at, static_cast<uint32_t>(total * sizeof(double))};
    for (int32_t k = 0; k < count; ++k) {
        const int n = delayPointCount(buffers[k]);
        DelayBuffer &line = mdDelayBuffers(copy)[k];
        line.cursor = delayCursorAt(buffers[k]);
        const DelayMerge merge = delayMergeOf(buffers[k]);
        line.compactedEnd = merge.compactedEnd;
        line.compacting = merge.thinning ? 2 : merge.compacting ? 1 : 0;
        line.tail = 0;
        line.head = n - 1;
        line.Buffersize = n;
    }
    for (int32_t k = 0; k < count; ++k) {
        const size_t n = static_cast<size_t>(delayPointCount(buffers[k]));
        delayReadPoints(buffers[k], at, at + n);
        at += 2 * n;
    }
    return TakeFault::None;
}

// The model's literal constants in an image of a run that has stored them
// (from initialisation mode on; an image of a run an error ended may come
// from one that failed before). No evaluation stores them again, so one
// changed in an image would be handed out, and read by the parameter blocks
// at the next parameter change, for the rest of the run.
std::string literalConstantFault(const FmuInstance *instance, const ImageFields &f) {
    const InstancePhase phase = phaseFromCodes(f.codes, instance->fmuType);
    const bool stored = phase != InstancePhase::Instantiated && phase != InstancePhase::EndedByError;
    if (!stored || modelDescriptor.literalConstants == nullptr) return "";
    for (const ConstantTable *table = modelDescriptor.literalConstants; table->count > 0; ++table)
        for (int32_t k = 0; k < table->count; ++k) {
            const ConstantStore &c = table->stores[k];
            if (static_cast<uint64_t>(c.slot) < f.record.nW && !(f.record.W[c.slot] == c.value))
                return "auxiliary[" + std::to_string(c.slot) + "] differs from the constant the model stores there";
        }
    return "";
}

// Every field of the image against what a running instance of this unit can
// hold; out of range, a restored state would compute something else than any
// run could, or make fmi2DoStep loop for ever (an output time behind the
// time, a tiny inline step, a sample counted from far away). Each field's
// own rule comes from the table of the state's fields; what depends on other
// fields or on the instance is checked here. "" when the image is fine, else
// what is wrong, naming the field.
std::string scalarFault(const FmuInstance *instance, const ImageFields &f) {
    const std::string fault = stateFieldFault(&f.record);
    if (!fault.empty()) return fault;
    const SavedState &r = f.record;
    if (r.level < -1 || r.level > DEMAND_TIME_GETTER) return "level is not an evaluation level";
    const std::string codesFault = phaseCodesFault(f.codes, instance->fmuType, r.terminated);
    if (!codesFault.empty()) return codesFault;
    if (r.resultGeneration != instance->resultGeneration) return "resultGeneration differs from this instance's";
    if (std::isnan(r.nextOutputTime) || r.nextOutputTime < r.time) return "nextOutputTime lies before time";
    // Co-Simulation handles every time event when a step reaches it; one
    // behind the time would never come (or end the next step). A Model
    // Exchange host may have stepped past one it still has to handle.
    if (instance->fmuType == fmi2CoSimulation && f.codes.state != FMI_STATE_INSTANTIATED &&
        f.DUSER[DUSER_NEXT_TIME_EVENT] < r.time)
        return "DUSER[NEXT_TIME_EVENT] lies before time";
    // A sample's start is a time the run counts instants from (kLargestTime).
    const std::string startFault = sampleStartFault(&f.record);
    if (!startFault.empty()) return startFault;
    const std::string constantFault = literalConstantFault(instance, f);
    if (!constantFault.empty()) return constantFault;
    return "";
}

// The delay lines' points against their records in the image's block
// (checked already: each holds 1 to the most points a line keeps): as many
// as they say, every time finite and every value a model value.
std::string delayPointFault(const ModelData *block, const TplBin &points) {
    auto *md = const_cast<ModelData *>(block);
    size_t total = 0;
    for (int32_t k = 0; k < md->dims.nDelays; ++k) total += 2 * static_cast<size_t>(mdDelayBuffers(md)[k].Buffersize);
    if (total * sizeof(double) != points.sz) return "the delay lines' points are not as many as their records say";
    const auto *at = static_cast<const double *>(points.addr);
    for (int32_t k = 0; k < md->dims.nDelays; ++k) {
        const size_t n = static_cast<size_t>(mdDelayBuffers(md)[k].Buffersize);
        if (!noMagnitudeBeyond(at, n, kLargestDelayTime)) return kDelayTimeFault;
        if (!noMagnitudeBeyond(at + n, n, kLargestDelayValue)) return kDelayValueFault;
        at += 2 * n;
    }
    return "";
}

// The points of each line of an image of the earlier format, which held
// them in a ring of kLegacyRing points from its tail to its head: taken out
// in order, the line's record then says so as an image of today's format
// does. "" when done, else what is wrong (with the earlier format's words).
constexpr int32_t kLegacyRing = 20000;

// The points of a ring of the earlier format, from its tail to its head.
int legacyPointCount(const DelayBuffer &b) { return (b.head - b.tail + kLegacyRing) % kLegacyRing + 1; }

size_t legacyRingsLength(int32_t delayCount) {
    return delayCount > 0 ? static_cast<size_t>(delayCount) * 2 * kLegacyRing : 1;
}

std::string convertLegacyRings(ImageFields &f) {
    if (f.block.addr == nullptr) return "";   // refused by the block check
    auto *block = static_cast<ModelData *>(f.block.addr);
    // The records are found where the block's own offsets say.
    const std::string layoutFault = modelDataLayoutFault(block, f.block.sz);
    if (!layoutFault.empty()) return layoutFault;
    if (block->dims.nDelays != f.delayCount) return "";
    size_t total = 0;
    for (int32_t k = 0; k < f.delayCount; ++k) {
        const DelayBuffer &b = mdDelayBuffers(block)[k];
        if (b.Buffersize != kLegacyRing) return "a delay buffer has another size than this unit's";
        for (int32_t index : {b.tail, b.cursor, b.head})
            if (index < 0 || index >= kLegacyRing) return "a delay buffer's index lies outside 0..19999 (a point of the ring)";
        total += 2 * static_cast<size_t>(legacyPointCount(b));
    }
    f.converted.resize(total);
    double *at = f.converted.data();
    for (int32_t k = 0; k < f.delayCount; ++k) {
        DelayBuffer &b = mdDelayBuffers(block)[k];
        const double *times = f.legacyRings.data() + static_cast<size_t>(k) * 2 * kLegacyRing;
        const double *values = times + kLegacyRing;
        const int n = legacyPointCount(b);
        for (int i = 0; i < n; ++i) {
            at[i] = times[(b.tail + i) % kLegacyRing];
            at[n + i] = values[(b.tail + i) % kLegacyRing];
        }
        b.cursor = (b.cursor - b.tail + kLegacyRing) % kLegacyRing;
        if (b.cursor >= n) b.cursor = n - 1;
        // A ring never merged its points.
        b.compactedEnd = 0;
        b.compacting = 0;
        b.tail = 0;
        b.head = n - 1;
        b.Buffersize = n;
        at += 2 * static_cast<size_t>(n);
    }
    f.points = TplBin{f.converted.data(), static_cast<uint32_t>(total * sizeof(double))};
    return "";
}

// What is wrong with unpacked fields for this unit, or "".
std::string imageFault(const FmuInstance *instance, const ImageFields &f) {
    if (f.SP.back() == nullptr || std::strcmp(f.SP.back(), modelDescriptor.guid) != 0)
        return "the image was made by another unit (GUID differs)";
    // A text is never cut to fit: the restored run would compute with
    // another one than the image holds.
    const size_t texts = (f.SP.size() - 1) / 2;
    for (size_t i = 0; i + 1 < f.SP.size(); ++i)
        if (f.SP[i] != nullptr && std::strlen(f.SP[i]) >= STRING_PARAMETER_SIZE)
            return std::string(i < texts ? "string parameter[" : "build string parameter[") +
                   std::to_string(i < texts ? i : i - texts) + "] is longer than " +
                   std::to_string(STRING_PARAMETER_SIZE - 1) + " bytes";
    std::string fault = scalarFault(instance, f);
    if (!fault.empty()) return fault;
    if (instance->modelData == nullptr) return f.block.sz == 0 ? "" : "the image has a model block this unit has not";
    if (f.block.addr == nullptr) return "the image has no model block";
    const auto *block = static_cast<const ModelData *>(f.block.addr);
    const std::string blockFault = modelDataImageFault(block, f.block.sz);
    if (!blockFault.empty()) return blockFault;
    const std::string pointFault = delayPointFault(block, f.points);
    if (!pointFault.empty()) return pointFault;
    if (block->inlineIntegration != 0) return "the model block's inlineIntegration is set (inline integration is never used)";
    // The model block's time is where the model was last evaluated. In
    // Co-Simulation that may lie behind the instance's time: where CVODE
    // stepped past two communication points at once, it interpolates to the
    // second without evaluating the model, so an honest image can hold a
    // time after its block's.
    return "";
}

// Puts checked fields into a saved state of this instance, whose delay
// lines `lines` made fit (PreparedLines::makeForImage).
void giveState(const FmuInstance *instance, const ImageFields &f, SavedState *state, PreparedLines &lines) {
    copyStateFields(&f.record, state);
    // The one place an image's codes become a phase.
    state->phase = phaseFromCodes(f.codes, instance->fmuType);
    // Texts go into the state's own buffers (their lengths are checked).
    auto putText = [](char *buffer, const char *text) {
        std::strncpy(buffer, text != nullptr ? text : "", STRING_PARAMETER_SIZE - 1);
        buffer[STRING_PARAMETER_SIZE - 1] = '\0';
    };
    for (uint64_t i = 0; i < state->nSP; ++i) {
        putText(state->SP[i], f.SP[i]);
        putText(state->builtSP[i], f.SP[state->nSP + i]);
    }
    // Nor does it name the run whose table objects it needs.
    state->objectsRun = 0;
    if (state->modelData == nullptr) return;
    const auto *block = static_cast<const ModelData *>(f.block.addr);
    copyModelDataValues(state->modelData, block);
    lines.install(state->modelData);
    DelayBuffer *buffers = nullptr;
    int32_t count = 0;
    getDelayStateBlock(state->modelData, &buffers, &count);
    const auto *at = static_cast<const double *>(f.points.addr);
    for (int32_t k = 0; k < count; ++k) {
        const DelayBuffer &line = mdDelayBuffers(const_cast<ModelData *>(block))[k];
        const int n = line.Buffersize;
        buffers[k].lastDelay = line.lastDelay;
        buffers[k].maxDelay = line.maxDelay;
        delayPutPoints(buffers[k], at, at + n, n, line.cursor, DelayMerge{line.compactedEnd, line.compacting == 1, line.compacting == 2});
        at += 2 * static_cast<size_t>(n);
    }
}

// A serialiser failure with the serialiser's own reason. It is an error, not
// a warning: a host that takes a warning as success would go on without the
// image (or with half of one) and find out only when it restores.
CallStatus serialiserFailed(FmuInstance *instance, const char *name, const char *step) {
    std::string reason = tpl_last_message();
    while (!reason.empty() && reason.back() == '\n') reason.pop_back();
    instanceLog(instance, instance->instanceName, fmi2Error, "", "%s: %s failed%s%s", name, step,
                reason.empty() ? "" : ": ", reason.c_str());
    return CALL_ERROR;
}

// An image whose seal holds but whose serialised state is not laid out as
// this unit writes its images (a host sealed other bytes, or bytes of
// another layout of the same version): refused with the serialiser's reason.
CallStatus imageNotLaidOut(FmuInstance *instance, const char *name) {
    std::string reason = tpl_last_message();
    while (!reason.empty() && reason.back() == '\n') reason.pop_back();
    instanceLog(instance, instance->instanceName, fmi2Error, "",
                "%s: image refused: its contents are not laid out as this unit writes images%s%s%s", name,
                reason.empty() ? "" : " (", reason.c_str(), reason.empty() ? "" : ")");
    return CALL_ERROR;
}

CallStatus outOfMemory(FmuInstance *instance, const char *name) {
    instanceLog(instance, instance->instanceName, fmi2Error, "", "%s: out of memory", name);
    return CALL_ERROR;
}

// Copies a state into the fields and maps them; the caller writes the map
// (its image is written straight from the fields). CALL_OK, or CALL_ERROR
// after a logged failure.
CallStatus mapState(FmuInstance *instance, const SavedState *state, const char *name, ImageFields &f,
                    ImageStorage &storage, bool points, MapHolder &holder) {
    const TakeFault fault = takeState(instance, state, f, storage, points);
    if (fault == TakeFault::OutOfMemory) return outOfMemory(instance, name);
    if (fault == TakeFault::DelaysDiffer) {
        instanceLog(instance, instance->instanceName, fmi2Error, "",
                    "%s: the state's delay buffers do not fit this unit", name);
        return CALL_ERROR;
    }
    tpl_clear_last_message();
    holder.map = createTplMap(f);
    if (holder.map == nullptr) return serialiserFailed(instance, name, "laying out the image");
    return CALL_OK;
}

// The checks a state handed in for serialising must pass.
CallStatus checkStateArgument(FmuInstance *instance, fmi2FMUstate FMUstate, const char *name) {
    if (FMUstate == nullptr) return nullArgument(instance, name, "FMUstate");
    if (unknownState(instance, FMUstate, name)) return CALL_ERROR;
    return CALL_OK;
}

}  // namespace

namespace {

// The common path of the two serialising functions: checks, the state
// mapped, then `dump` (the call's own use of the map: size or bytes), which
// answers CALL_OK or says what failed. One that takes the state's `values`
// writes the image, and only where it restores as the state does from
// memory: a save refuses a state whose fields no image may hold, and the
// delay lines' points, copied here anyway, are checked here.
template <class Dump>
CallStatus withMappedState(FmuInstance *instance, fmi2FMUstate FMUstate, const char *name, const void *output,
                           const char *outputName, bool values, Dump &&dump) {
    if (refusedForResults(instance, name)) return CALL_WARNING;
    CallStatus status = checkStateArgument(instance, FMUstate, name);
    if (status != CALL_OK) return status;
    if (output == nullptr) return nullArgument(instance, name, outputName);
    try {
        ImageStorage *storage = imageStorageOf(instance);
        if (storage == nullptr) return outOfMemory(instance, name);
        // Computed for every call: the image grows with the string parameters.
        ImageFields fields(instance);
        MapHolder holder{nullptr};
        status = mapState(instance, static_cast<SavedState *>(FMUstate), name, fields, *storage, values, holder);
        if (status != CALL_OK) return status;
        const std::string fault =
            values && fields.block.addr != nullptr
                ? delayPointFault(static_cast<const ModelData *>(fields.block.addr), fields.points)
                : "";
        if (!fault.empty()) {
            instanceLog(instance, instance->instanceName, fmi2Error, "",
                        "%s: the state cannot be written as an image: %s", name, fault.c_str());
            return CALL_ERROR;
        }
        status = dump(holder.map);
        if (status != CALL_OK) return status;
    } catch (const std::bad_alloc &) {
        return outOfMemory(instance, name);
    }
    instanceLog(instance, instance->instanceName, fmi2OK, "", "%s", name);
    return CALL_OK;
}

}  // namespace

static CallStatus serializedSize(FmuInstance *instance, fmi2FMUstate FMUstate, size_t *size) {
    const char *name = "fmi2SerializedFMUstateSize";
    return withMappedState(instance, FMUstate, name, size, "size", false, [&](tpl_node *map) {
        size_t bytes = 0;
        if (tpl_measure(map, &bytes) != 0) return serialiserFailed(instance, name, "measuring the image");
        *size = image_seal::sealedSize(bytes);
        return CALL_OK;
    });
}

FMI2_EXPORT fmi2Status fmi2SerializedFMUstateSize(fmi2Component c, fmi2FMUstate FMUstate, size_t *size) {
    return guardedCall(c, FmiCall::SerializedFMUstateSize,
                       [&](FmuInstance *instance) { return serializedSize(instance, FMUstate, size); });
}

static CallStatus serialize(FmuInstance *instance, fmi2FMUstate FMUstate, fmi2Byte serializedState[], size_t size) {
    const char *name = "fmi2SerializeFMUstate";
    return withMappedState(instance, FMUstate, name, serializedState, "serializedState", true, [&](tpl_node *map) {
        // The serialised state is written from the fields straight into the
        // host's buffer, behind the seal, which is written over it once the
        // state is complete; the writer measures the state once and refuses
        // a buffer too short for it, writing nothing.
        auto *image = reinterpret_cast<unsigned char *>(serializedState);
        size_t body = 0;
        const bool room = size >= image_seal::kHeaderSize;
        const int written = room ? tpl_write(map, image + image_seal::kHeaderSize, size - image_seal::kHeaderSize, &body)
                                 : tpl_measure(map, &body);
        if (written != 0 && body == 0) return serialiserFailed(instance, name, "writing the image");
        if (written != 0 || !room) {
            instanceLog(instance, instance->instanceName, fmi2Error, "",
                        "%s: the buffer of %zu bytes is too short for the image of %zu bytes "
                        "(fmi2SerializedFMUstateSize gives the size)",
                        name, size, image_seal::sealedSize(body));
            return CALL_ERROR;
        }
        image_seal::seal(image, body, modelDescriptor.guid);
        return CALL_OK;
    });
}

FMI2_EXPORT fmi2Status fmi2SerializeFMUstate(fmi2Component c, fmi2FMUstate FMUstate, fmi2Byte serializedState[],
                                             size_t size) {
    return guardedCall(c, FmiCall::SerializeFMUstate,
                       [&](FmuInstance *instance) { return serialize(instance, FMUstate, serializedState, size); });
}

static CallStatus deserialize(FmuInstance *instance, const fmi2Byte serializedState[], size_t size,
                              fmi2FMUstate *FMUstate) {
    const char *name = "fmi2DeSerializeFMUstate";
    if (refusedForResults(instance, name)) return CALL_WARNING;
    if (serializedState == nullptr) return nullArgument(instance, name, "serializedState");
    if (FMUstate == nullptr) return nullArgument(instance, name, "FMUstate");
    if (*FMUstate != nullptr && unknownState(instance, *FMUstate, name)) return CALL_ERROR;
    auto *state = static_cast<SavedState *>(*FMUstate);
    try {
        // The image is read and checked completely before a state is made or
        // changed: a refused image leaves everything as it was.
        // The seal first: nothing of an image is read unless it is whole
        // and exactly as a unit of this GUID wrote it.
        size_t body = 0;
        uint32_t version = 0;
        const auto *image = reinterpret_cast<const unsigned char *>(serializedState);
        const image_seal::Fault sealFault = image_seal::open(image, size, modelDescriptor.guid, &body, &version);
        if (sealFault != image_seal::Fault::None) {
            instanceLog(instance, instance->instanceName, fmi2Error, "", "%s: image refused: %s", name,
                        image_seal::faultText(sealFault));
            return CALL_ERROR;
        }
        ImageStorage *storage = imageStorageOf(instance);
        if (storage == nullptr) return outOfMemory(instance, name);
        ImageFields fields(instance);
        if (!fields.placeArrays(instance, *storage)) return outOfMemory(instance, name);
        fields.legacy = version < image_seal::kFormatVersion;
        if (fields.legacy) fields.legacyRings.resize(legacyRingsLength(fields.delayCount));
        MapHolder holder{nullptr};
        tpl_clear_last_message();
        holder.map = createTplMap(fields);
        if (holder.map == nullptr) return serialiserFailed(instance, name, "laying out the image");
        BinPlaces places{instance, storage, &fields};
        tpl_place_bins(holder.map, placeImageBin, &places);
        if (tpl_load(holder.map, TPL_MEM, static_cast<const void *>(image + image_seal::kHeaderSize), body) != 0)
            return imageNotLaidOut(instance, name);
        fields.unpacked = true;
        if (tpl_unpack(holder.map, 0) != 1) return serialiserFailed(instance, name, "reading the image's values");
        std::string fault = fields.legacy ? convertLegacyRings(fields) : "";
        if (fault.empty()) fault = imageFault(instance, fields);
        if (!fault.empty()) {
            instanceLog(instance, instance->instanceName, fmi2Error, "", "%s: image refused: %s", name,
                        fault.c_str());
            return CALL_ERROR;
        }
        // A new state is made and filled before the host is given it; one the
        // host passed back is checked before it is written, and the writing
        // cannot fail. Running short of memory refuses the call only.
        SavedState *made = nullptr;
        if (state == nullptr) {
            made = newStateCopy(instance);
            if (made == nullptr) return outOfMemory(instance, name);
            state = made;
        }
        PreparedLines lines;
        const StateFault linesFault = lines.makeForImage(static_cast<const ModelData *>(fields.block.addr),
                                                         state->modelData,
                                                         storage->spareLines);
        if (linesFault != StateFault::None) {
            if (made != nullptr) releaseStateCopy(instance, made);
            if (linesFault == StateFault::OutOfMemory) return outOfMemory(instance, name);
            instanceLog(instance, instance->instanceName, fmi2Error, "", "%s: the state's delay buffers do not fit",
                        name);
            return CALL_ERROR;
        }
        // The integrator record of the state's previous contents does not
        // belong to the restored one; restoring re-initialises CVODE.
        if (state->integrator != nullptr) freeSavedIntegrator(instance, &state->integrator);
        giveState(instance, fields, state, lines);
        if (made != nullptr) {
            holdState(instance, made);
            *FMUstate = made;
        }
    } catch (const std::bad_alloc &) {
        return outOfMemory(instance, name);
    }
    instanceLog(instance, instance->instanceName, fmi2OK, "", "%s", "fmi2DeSerializeFMUstate");
    return CALL_OK;
}

FMI2_EXPORT fmi2Status fmi2DeSerializeFMUstate(fmi2Component c, const fmi2Byte serializedState[], size_t size,
                                               fmi2FMUstate *FMUstate) {
    return guardedCall(c, FmiCall::DeSerializeFMUstate,
                       [&](FmuInstance *instance) { return deserialize(instance, serializedState, size, FMUstate); });
}
