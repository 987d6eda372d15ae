// The files of a project, all kept together in the project directory
// (ProjectDirectory(): the folder a front end named, or the program's own).
#pragma once

#include <string>
#include <string_view>

constexpr const char* kProjectFileName = "flashburn.ini";
constexpr const char* kSdramScriptName = "sdram.ini";
constexpr const char* kSdramImageName = "sdram.abs";
constexpr const char* kLoaderImageName = "NURM_SW1.abs";

// ProjectDirectory() joined with `name`.
std::string ProjectFilePath(std::string_view name);
bool FileExists(const std::string& path);
