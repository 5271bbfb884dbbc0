/*
 * Provides the process's one application object, whose installed hook ProcessMessages runs when
 * set.
 */
#include "Application.h"

#include <utility>

void TApplication::ProcessMessages() {
  if (hook_) hook_();
}

void TApplication::SetMessageHook(std::function<void()> hook) { hook_ = std::move(hook); }

TApplication& Application() {
  // Created at the first call; every caller shares it.
  static TApplication application;
  return application;
}
