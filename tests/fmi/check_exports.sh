#!/bin/sh
# Checks that a unit's dynamic symbol table defines exactly the 44 FMI 2.0
# functions and nothing else.
unit="$1"
expected="fmi2CancelStep fmi2CompletedIntegratorStep fmi2DeSerializeFMUstate fmi2DoStep
fmi2EnterContinuousTimeMode fmi2EnterEventMode fmi2EnterInitializationMode fmi2ExitInitializationMode
fmi2FreeFMUstate fmi2FreeInstance fmi2GetBoolean fmi2GetBooleanStatus fmi2GetContinuousStates
fmi2GetDerivatives fmi2GetDirectionalDerivative fmi2GetEventIndicators fmi2GetFMUstate fmi2GetInteger
fmi2GetIntegerStatus fmi2GetNominalsOfContinuousStates fmi2GetReal fmi2GetRealOutputDerivatives
fmi2GetRealStatus fmi2GetStatus fmi2GetString fmi2GetStringStatus fmi2GetTypesPlatform fmi2GetVersion
fmi2Instantiate fmi2NewDiscreteStates fmi2Reset fmi2SerializeFMUstate fmi2SerializedFMUstateSize
fmi2SetBoolean fmi2SetContinuousStates fmi2SetDebugLogging fmi2SetFMUstate fmi2SetInteger fmi2SetReal
fmi2SetRealInputDerivatives fmi2SetString fmi2SetTime fmi2SetupExperiment fmi2Terminate"
want=$(printf '%s\n' $expected | sort)
have=$(nm -D --defined-only "$unit" | awk '$2 ~ /^[TtWDdBbRrVvi]$/ {print $3}' | sed 's/@.*//' | sort -u)
if [ "$want" != "$have" ]; then
  echo "exported symbols differ from the 44 FMI 2.0 functions:"
  printf '%s\n' "$want" > /tmp/fmi_exports_want.$$
  printf '%s\n' "$have" > /tmp/fmi_exports_have.$$
  diff /tmp/fmi_exports_want.$$ /tmp/fmi_exports_have.$$
  rm -f /tmp/fmi_exports_want.$$ /tmp/fmi_exports_have.$$
  exit 1
fi
echo "44 FMI 2.0 exports"
