#pragma once
// The persistence library's director (id 0xA4FBE888): the class table of the
// library's text, record and product segment classes, with the resource
// manager module's directors (the persistence library's own and those the
// program hands in) and, when the program registers one, the image
// converter's director as sub-directors. Its start hook makes the
// persistence system and registers it with the framework as a system service.
#include "framework/core/JQDirector.h"

constexpr uint32 kKVPersistLibraryDirectorId = 0xA4FBE888;

class cKVPersistLibraryDirector final : public cJQCOMDirector {
 public:
  // The one director, made on first use.
  static cKVPersistLibraryDirector* Get();

  // The image converter lives in a module built after this library: the
  // program hands its director in here before the library director is first
  // fetched (null: none).
  static void SetImageConverterDirector(cIJQCOMDirector* director);
  // Resource-module directors of later modules (the image module's classes,
  // director 0xA431A334): each joins, in the order given, after the resource
  // manager module's director and before the image converter's. Given after
  // the one director was made, it is added to it at once (at the end).
  static void AddModuleDirector(cIJQCOMDirector* director);

  uint32 GetDirectorId() override { return kKVPersistLibraryDirectorId; }
  bool CreateObject(uint32 clsid, uint32 iid, void** out) override { return cJQCOMDirector::CreateObject(clsid, iid, out); }
  // Makes the persistence system, registers it as a service and joins it to
  // the framework's idle list.
  bool OnStart(cIJQCOM* com) override;

  cKVPersistLibraryDirector();
  ~cKVPersistLibraryDirector() override = default;
};
