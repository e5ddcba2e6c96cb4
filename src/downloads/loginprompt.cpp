#include "downloads/loginprompt.h"

namespace download {
namespace {

LoginPrompt* currentPrompt = nullptr;

} // namespace

LoginPrompt* LoginPrompt::instance()
{
    return currentPrompt;
}

void LoginPrompt::setInstance(LoginPrompt* prompt)
{
    currentPrompt = prompt;
}

} // namespace download
