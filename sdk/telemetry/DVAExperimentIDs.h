#pragma once
// The experiment ids of the SDK core's constants: the comma-separated list
// that each update of the constants stores in the standard user defaults
// under kDVAExperimentIDStringKey (or removes), and that the event log,
// crash reports and ad requests read from there.
inline constexpr const char* kDVAExperimentIDStringKey = "/dovade/ads/experiment_id_string";
