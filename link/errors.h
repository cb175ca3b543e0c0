#pragma once
// The station's list of errors and warnings.
namespace varno {
struct Works;
void AddErrore(Works& works, int code);
void DeleteErrore(Works& works, int code);
bool ExistError(const Works& works, int code);
}  // namespace varno
