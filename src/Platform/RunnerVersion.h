// The run-time's version: the start-up banner, the about box and `vantle --version` show the same.
#pragma once

inline constexpr int kRunnerVersionMajor = 1;
inline constexpr int kRunnerVersionMinor = 0;
inline constexpr int kRunnerVersionBuild = 0;
inline constexpr char kRunnerRevision[] = "r32908";
