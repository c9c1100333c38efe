// The model's table objects: constructor and destructor functions that keep
// the four tables in the instance's external-object table, and the getters
// that forward to the table code. Ids are slot indices 0 to 3; a tableID of W
// can be written by the host, so every id is range-checked before a slot is
// touched.
#include <cmath>
#include <cstdio>

#include "files/table_interpolation.h"
#include "files/table_objects.h"
#include "files/time_tables.h"
#include "korbisan2_function_frame.h"
#include "modeldata/model_data.h"
#include "support/integer_conversion.h"

namespace korbisan2 {

namespace {

bool validTableId(int32_t id) { return id >= 0 && id < TABLE_ID_COUNT; }

// The slot of id in the current instance, or null after raising a model
// error (the raise only returns when no error trap is armed).
ExternalObjectSlot *tableSlot(int32_t id) {
    if (!validTableId(id)) {
        char message[160];
        std::snprintf(message, sizeof message, "The table id %d is not one of the model's table objects (0 to %d).",
                      static_cast<int>(id), TABLE_ID_COUNT - 1);
        raiseError(message);
        return nullptr;
    }
    ExternalObjectSlot *slots = getExternalObjectTable();
    if (!slots) {
        raiseError("No instance is being evaluated: the table objects are not reachable.");
        return nullptr;
    }
    return slots + id;
}

// The object of a slot that holds one of the kind the caller reads (the
// constructor that filled the slot said its kind); `EXTERNAL_OBJECT_OTHER`
// asks for any of the three kinds of table. A slot without an object
// (released with the run, or never built) is an error: a table that answered
// 0 would let the model compute on without a word. So is one of another
// kind: the id is a value of W that a host can set (in an image it sealed
// again), and a table read as one of another kind would be read past its end.
bool isTable(ExternalObjectKind kind) {
    return kind == EXTERNAL_OBJECT_TIME_TABLE || kind == EXTERNAL_OBJECT_TABLE_1D || kind == EXTERNAL_OBJECT_TABLE_2D;
}

void *tableObject(int32_t id, ExternalObjectKind kind, const char *kindName) {
    ExternalObjectSlot *slot = tableSlot(id);
    if (slot == nullptr) return nullptr;
    char message[200];
    if (!slot->object) {
        std::snprintf(message, sizeof message,
                      "The table object %d does not exist: the instance's table objects were released or never "
                      "built.",
                      static_cast<int>(id));
        raiseError(message);
        return nullptr;
    }
    if (kind == EXTERNAL_OBJECT_OTHER ? !isTable(slot->kind) : slot->kind != kind) {
        std::snprintf(message, sizeof message, "The table object %d is not a %s.", static_cast<int>(id), kindName);
        raiseError(message);
        return nullptr;
    }
    return slot->object;
}

// Steps 2 and 3 of every constructor: release a live object when asked to
// replace it, distrust the object word of a slot that was never constructed,
// then register the type's destructor and kind. True when a new object is to
// be made.
bool prepareSlot(ExternalObjectSlot *slot, int32_t replace, ExternalObjectDestructor destructor,
                 ExternalObjectKind kind) {
    if (slot->destructor && slot->object && replace) {
        void *old = slot->object;
        slot->object = nullptr;
        slot->destructor(old, currentOrDefaultModelData());
    } else if (!slot->destructor) {
        slot->object = nullptr;
    }
    slot->destructor = destructor;
    slot->kind = kind;
    return slot->object == nullptr;
}

size_t extent(const RealArray *table, int k) {
    return table->ndims > k && table->dims[k] > 0 ? static_cast<size_t>(table->dims[k]) : 0;
}

}  // namespace

int32_t tableIdOf(double tableIdValue, const char *statementText) {
    int32_t id = truncateToIndefiniteInt32(tableIdValue);
    if (!validTableId(id)) {
        char message[600];
        std::snprintf(message, sizeof message,
                      "The table id %g is not one of the model's table objects (0 to %d) in:\n%.400s",
                      tableIdValue, TABLE_ID_COUNT - 1, statementText ? statementText : "");
        raiseError(message);
    }
    return id;
}

// ---- constructors and destructors ----------------------------------------------------------

int32_t externalCombiTimeTable(const char *tableName, const char *fileName, const RealArray *table,
                               double startTime, const IntegerArray *columns, int32_t smoothness,
                               int32_t extrapolation, double shiftTime, int32_t timeEvents, int32_t verbose,
                               int32_t id, int32_t replace) {
    FunctionFrame frame;
    enterFunction(&frame, "Modelica.Blocks.Types.ExternalCombiTimeTable");
    ExternalObjectSlot *slot = tableSlot(id);
    if (slot && prepareSlot(slot, replace, externalCombiTimeTableDestructor, EXTERNAL_OBJECT_TIME_TABLE))
        slot->object = timeTableInit(fileName, tableName, table->data, extent(table, 0), extent(table, 1),
                                     startTime, columns->data, static_cast<size_t>(columns->dims[0]), smoothness,
                                     extrapolation, shiftTime, timeEvents, verbose);
    leaveFunction(&frame);
    return id;
}

int32_t externalCombiTable1D(const char *tableName, const char *fileName, const RealArray *table,
                             const IntegerArray *columns, int32_t smoothness, int32_t extrapolation,
                             int32_t verbose, int32_t id, int32_t replace) {
    FunctionFrame frame;
    enterFunction(&frame, "Modelica.Blocks.Types.ExternalCombiTable1D");
    ExternalObjectSlot *slot = tableSlot(id);
    if (slot && prepareSlot(slot, replace, externalCombiTable1DDestructor, EXTERNAL_OBJECT_TABLE_1D))
        slot->object = table1DInit(fileName, tableName, table->data, extent(table, 0), extent(table, 1),
                                   columns->data, static_cast<size_t>(columns->dims[0]), smoothness, extrapolation,
                                   verbose);
    leaveFunction(&frame);
    return id;
}

int32_t externalCombiTable2D(const char *tableName, const char *fileName, const RealArray *table,
                             int32_t smoothness, int32_t extrapolation, int32_t verbose, int32_t id,
                             int32_t replace) {
    FunctionFrame frame;
    enterFunction(&frame, "Modelica.Blocks.Types.ExternalCombiTable2D");
    ExternalObjectSlot *slot = tableSlot(id);
    if (slot && prepareSlot(slot, replace, externalCombiTable2DDestructor, EXTERNAL_OBJECT_TABLE_2D))
        slot->object = table2DInit(fileName, tableName, table->data, extent(table, 0), extent(table, 1), smoothness,
                                   extrapolation, verbose);
    leaveFunction(&frame);
    return id;
}

void externalCombiTimeTableDestructor(void *object, ModelData *) {
    FunctionFrame frame;
    enterFunction(&frame, "Modelica.Blocks.Types.ExternalCombiTimeTable.destructor");
    timeTableFree(static_cast<ExternalCombiTimeTable *>(object));
    leaveFunction(&frame);
}

void externalCombiTable1DDestructor(void *object, ModelData *) {
    FunctionFrame frame;
    enterFunction(&frame, "Modelica.Blocks.Types.ExternalCombiTable1D.destructor");
    table1DFree(static_cast<ExternalCombiTable1D *>(object));
    leaveFunction(&frame);
}

void externalCombiTable2DDestructor(void *object, ModelData *) {
    FunctionFrame frame;
    enterFunction(&frame, "Modelica.Blocks.Types.ExternalCombiTable2D.destructor");
    table2DFree(static_cast<ExternalCombiTable2D *>(object));
    leaveFunction(&frame);
}

// ---- getters -----------------------------------------------------------------------------------

namespace {

// The abscissa limits read the head all three kinds share.
void *anyTableObject(int32_t id) { return tableObject(id, EXTERNAL_OBJECT_OTHER, "table"); }
void *timeTableObject(int32_t id) { return tableObject(id, EXTERNAL_OBJECT_TIME_TABLE, "time table"); }
void *table1DObject(int32_t id) { return tableObject(id, EXTERNAL_OBJECT_TABLE_1D, "1-D table"); }
void *table2DObject(int32_t id) { return tableObject(id, EXTERNAL_OBJECT_TABLE_2D, "2-D table"); }

}  // namespace

double getNextTimeEvent(int32_t id, double t) {
    FunctionFrame frame;
    enterFunction(&frame, "Modelica.Blocks.Tables.Internal.getNextTimeEvent");
    double next = 0;
    // A wild id has been reported already; only a real slot reaches the table
    // code, and only a time table's object (an empty slot is the table
    // code's to answer).
    if (ExternalObjectSlot *slot = tableSlot(id)) {
        if (slot->object == nullptr || slot->kind == EXTERNAL_OBJECT_TIME_TABLE)
            next = timeTableNextEvent(static_cast<ExternalCombiTimeTable *>(slot->object), t);
        else
            timeTableObject(id);   // says what the slot holds instead
    }
    leaveFunction(&frame);
    return next;
}

double getTimeTableTmin(int32_t id) {
    FunctionFrame frame;
    enterFunction(&frame, "Modelica.Blocks.Tables.Internal.getTimeTableTmin");
    double t = tableFirstAbscissa(anyTableObject(id));
    leaveFunction(&frame);
    return t;
}

double getTimeTableTmax(int32_t id) {
    FunctionFrame frame;
    enterFunction(&frame, "Modelica.Blocks.Tables.Internal.getTimeTableTmax");
    double t = tableLastAbscissa(anyTableObject(id));
    leaveFunction(&frame);
    return t;
}

double getTimeTableValueNoDer(int32_t id, int32_t icol, double t, double nextTimeEvent, double preNextTimeEvent) {
    FunctionFrame frame;
    enterFunction(&frame, "Modelica.Blocks.Tables.Internal.getTimeTableValueNoDer");
    double y = timeTableValue(static_cast<ExternalCombiTimeTable *>(timeTableObject(id)), icol, t, nextTimeEvent,
                              preNextTimeEvent);
    leaveFunction(&frame);
    return y;
}

double getTable1DAbscissaUmin(int32_t id) {
    FunctionFrame frame;
    enterFunction(&frame, "Modelica.Blocks.Tables.Internal.getTable1DAbscissaUmin");
    double u = tableFirstAbscissa(anyTableObject(id));
    leaveFunction(&frame);
    return u;
}

double getTable1DAbscissaUmax(int32_t id) {
    FunctionFrame frame;
    enterFunction(&frame, "Modelica.Blocks.Tables.Internal.getTable1DAbscissaUmax");
    double u = tableLastAbscissa(anyTableObject(id));
    leaveFunction(&frame);
    return u;
}

double getTable1DValue(int32_t id, int32_t icol, double u) {
    FunctionFrame frame;
    enterFunction(&frame, "Modelica.Blocks.Tables.Internal.getTable1DValue");
    double y = table1DValue(static_cast<ExternalCombiTable1D *>(table1DObject(id)), icol, u);
    leaveFunction(&frame);
    return y;
}

RealArray getTable2DAbscissaUmin(int32_t id) {
    FunctionFrame frame;
    enterFunction(&frame, "Modelica.Blocks.Tables.Internal.getTable2DAbscissaUmin");
    MemoryMark kept = takeMark(frame.context);
    RealArray u = allocateOutput(&kept, 2);
    table2DUmin(static_cast<ExternalCombiTable2D *>(table2DObject(id)), u.data);
    releaseToMark(frame.context, kept);
    leaveFunction(&frame);
    return u;
}

RealArray getTable2DAbscissaUmax(int32_t id) {
    FunctionFrame frame;
    enterFunction(&frame, "Modelica.Blocks.Tables.Internal.getTable2DAbscissaUmax");
    MemoryMark kept = takeMark(frame.context);
    RealArray u = allocateOutput(&kept, 2);
    table2DUmax(static_cast<ExternalCombiTable2D *>(table2DObject(id)), u.data);
    releaseToMark(frame.context, kept);
    leaveFunction(&frame);
    return u;
}

double getTable2DValue(int32_t id, double u1, double u2) {
    FunctionFrame frame;
    enterFunction(&frame, "Modelica.Blocks.Tables.Internal.getTable2DValue");
    double y = table2DValue(static_cast<ExternalCombiTable2D *>(table2DObject(id)), u1, u2);
    leaveFunction(&frame);
    return y;
}

}  // namespace korbisan2
