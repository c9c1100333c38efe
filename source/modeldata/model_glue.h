// The runtime's side of the model data: the template block and the copy per
// instance, the reset after a run, the driver's words and entry points. Model
// code does not include this; it sees model_data.h and model_seam.h.
#pragma once

#include "modeldata/model_data.h"

// ---- the block: template, copy, reset ---------------------------------------------
void declare_(double *X, double *DP, double *U, char **SP, int32_t *QiErr);
void declareValues(double *X, double *DP, double *U, char **SP, int32_t *QiErr, int32_t flag, void *information);
void initModelData(ModelData *destination);
void resetModelData(ModelData *md);
// Destroys the block's external objects (highest id first) and nothing else:
// its values and delay storage stay.
void releaseExternalObjects(ModelData *md);
// Sets every model time word of the block (the A, B and C times and the
// saved times) to value.
void setModelTimes(ModelData *md, double value);
void resetDefaultModelData();
size_t modelDataSize();
void getModelDataTemplate(ModelData **address, size_t *size);
ModelData *modelDataTemplate();
int32_t getEventPhase(ModelData *md);
void setEventPhase(ModelData *md, int32_t value);
void setInlineIntegration(ModelData *md, int32_t value);
int32_t getEventEvaluated(ModelData *md);
double getStartTime();
void setJacobianMode(ModelData *md, int32_t value);
BlockProfilingEntry *getBlockProfiling(ModelData *md, int32_t *count);
double *beforeModelCall(ModelData *md, void *a, void *b);
double *afterModelCall(ModelData *md, void *a, void *b);
void getDelayStateBlock(ModelData *md, DelayBuffer **buffers, int32_t *count);
void resetSettings(double *DUSER, int32_t *IUSER);
void clearSampleFlags(ModelData *md);

// The driver (dsblock_) and the instance-less evaluation.
void dsblock_(DSBLOCK_PARAMS);
void dsblockDefault(int32_t *demand, int32_t *level, double *time, double *X, double *XD, double *U,
                    double *DP, int32_t *IP, int32_t *LP, double *F, double *Y, double *W, double *Z,
                    double *DUSER, int32_t *IUSER, char **SP, int32_t *QiErr);

// Empty hook of the driver's initialisation set-up; returns 0.
int initialCallHook();

// The model's runtime dimensions, copied once by dsblock_ from
// modelRuntimeDimensions (they are constants of the model).
struct RuntimeDimensions {
    int32_t nX, unread, nU, nY, nW, nDP, nSP, nCrossingControl, nRelations, zero1, zero2;
};
extern RuntimeDimensions runtimeDimensions;
