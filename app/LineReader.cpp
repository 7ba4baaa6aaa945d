#include "app/LineReader.h"

#include <fcntl.h>
#include <histedit.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <system_error>

#include "engine/Interrupt.h"

namespace reldb::console {
namespace {

// Ctrl-C, at the prompt or while a statement runs: the one request to stop that the engine
// also honours.
void onInterrupt(int) { requestInterrupt(); }

std::string prompt;

const char* promptText(EditLine*) { return prompt.c_str(); }

// Waits for input with SIGINT blocked except during the wait itself, so that a Ctrl-C that
// comes at any moment is seen; false when one has come.
bool waitForInput() {
  sigset_t interrupt;
  sigset_t previous;
  sigemptyset(&interrupt);
  sigaddset(&interrupt, SIGINT);
  sigprocmask(SIG_BLOCK, &interrupt, &previous);
  bool ready = false;
  while (!interruptRequested()) {
    pollfd input{STDIN_FILENO, POLLIN, 0};
    if (::ppoll(&input, 1, nullptr, &previous) >= 0) {
      ready = true;
      break;
    }
    if (errno != EINTR) {
      ready = true;  // let read report the problem
      break;
    }
  }
  sigprocmask(SIG_SETMASK, &previous, nullptr);
  return ready && !interruptRequested();
}

// libedit's character reader, replaced so that Ctrl-C (SIGINT, caught by onInterrupt) ends
// el_gets instead of being retried.
int readCharacter(EditLine*, wchar_t* out) {
  std::mbstate_t state{};
  for (;;) {
    if (!waitForInput()) return -1;
    char byte = 0;
    const ssize_t n = ::read(STDIN_FILENO, &byte, 1);
    if (n == 0) return 0;
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    wchar_t wide = 0;
    const std::size_t length = std::mbrtowc(&wide, &byte, 1, &state);
    if (length == static_cast<std::size_t>(-2)) continue;
    if (length == static_cast<std::size_t>(-1)) {
      *out = static_cast<unsigned char>(byte);
      return 1;
    }
    *out = wide;
    return 1;
  }
}

// The number of characters in UTF-8 text, as the editor counts them.
int characters(std::string_view text) {
  int count = 0;
  for (const char c : text) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
  return count;
}

}  // namespace

std::optional<std::filesystem::path> historyPath() {
  if (const char* state = std::getenv("XDG_STATE_HOME"); state && *state) {
    return std::filesystem::path(state) / "reldb" / "history";
  }
  if (const char* home = std::getenv("HOME"); home && *home) {
    return std::filesystem::path(home) / ".local" / "state" / "reldb" / "history";
  }
  return std::nullopt;
}

struct LineReader::State {
  EditLine* editor = nullptr;
  // The terminal, apart from standard output, which .output may send elsewhere: prompts and
  // echoes stay on the screen.
  std::FILE* terminal = nullptr;
  History* history = nullptr;
  std::optional<std::filesystem::path> file = historyPath();
  struct sigaction previous {};
  Completer completer;

  // Tab's work, bound to the key in the editor.
  static unsigned char onTab(EditLine* editor, wint_t) {
    void* data = nullptr;
    el_get(editor, EL_CLIENTDATA, &data);
    State& state = *static_cast<State*>(data);
    const LineInfo* info = el_line(editor);
    const std::string_view line(info->buffer,
                                static_cast<std::size_t>(info->lastchar - info->buffer));
    const std::string_view before(info->buffer,
                                  static_cast<std::size_t>(info->cursor - info->buffer));
    const Completion found = state.completer ? state.completer(before, line) : Completion{};
    const std::string_view word = before.substr(before.size() - found.wordBytes);
    const auto replace = [&](const std::string& text) {
      el_deletestr(editor, characters(word));
      el_insertstr(editor, text.c_str());
    };
    if (found.candidates.empty()) {
      el_insertstr(editor, " ");
      return CC_REFRESH;
    }
    if (found.candidates.size() == 1) {
      const std::string& only = found.candidates.front();
      replace(only.back() == '/' ? only : only + " ");
      return CC_REFRESH;
    }
    const std::string shared = commonPrefix(found.candidates);
    if (shared.size() > word.size()) {
      replace(shared);
      return CC_REFRESH;
    }
    std::string list = "\n";
    for (const std::string& candidate : found.candidates) list += candidate + "  ";
    list += "\n";
    std::fputs(list.c_str(), state.terminal);
    std::fflush(state.terminal);
    return CC_REDISPLAY;
  }
};

LineReader::LineReader() : state_(std::make_unique<State>()) {
  // Multi-byte characters need a UTF-8 character type; a bare C locale gets C.UTF-8.
  const char* locale = std::setlocale(LC_CTYPE, "");
  if (locale == nullptr || std::string_view(locale) == "C" || std::string_view(locale) == "POSIX") {
    std::setlocale(LC_CTYPE, "C.UTF-8");
  }
  struct sigaction action {};
  action.sa_handler = onInterrupt;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;
  sigaction(SIGINT, &action, &state_->previous);

  HistEvent event;
  state_->history = history_init();
  history(state_->history, &event, H_SETSIZE, 1000);
  history(state_->history, &event, H_SETUNIQUE, 1);
  if (state_->file) history(state_->history, &event, H_LOAD, state_->file->c_str());

  const int terminal = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0);
  state_->terminal = terminal >= 0 ? ::fdopen(terminal, "w") : nullptr;
  if (state_->terminal == nullptr) {
    if (terminal >= 0) ::close(terminal);
    state_->terminal = stdout;
  }
  state_->editor = el_init("reldb", stdin, state_->terminal, stderr);
  el_set(state_->editor, EL_EDITOR, "emacs");
  el_set(state_->editor, EL_PROMPT, promptText);
  el_set(state_->editor, EL_HIST, history, state_->history);
  el_set(state_->editor, EL_GETCFN, readCharacter);
  el_set(state_->editor, EL_CLIENTDATA, state_.get());
  // The wide call keeps these texts as they are; the narrow one copies them, never to free.
  el_wset(state_->editor, EL_ADDFN, L"reldb-complete", L"complete the word", &State::onTab);
  el_set(state_->editor, EL_BIND, "^I", "reldb-complete", nullptr);
  el_source(state_->editor, nullptr);
}

LineReader::~LineReader() {
  el_end(state_->editor);
  if (state_->file) {
    std::error_code error;
    std::filesystem::create_directories(state_->file->parent_path(), error);
    HistEvent event;
    history(state_->history, &event, H_SAVE, state_->file->c_str());
  }
  history_end(state_->history);
  if (state_->terminal != stdout) std::fclose(state_->terminal);
  sigaction(SIGINT, &state_->previous, nullptr);
}

LineReader::Result LineReader::read(const std::string& text, std::string& line) {
  prompt = text;
  int count = 0;
  // A Ctrl-C pressed since the last line (while a statement ran) counts for this one.
  const char* read = el_gets(state_->editor, &count);
  if (interruptRequested()) {
    clearInterrupt();
    el_reset(state_->editor);
    std::fputs("^C\n", state_->terminal);
    std::fflush(state_->terminal);
    return Result::Interrupted;
  }
  if (read == nullptr || count <= 0) {
    std::fputs("\n", state_->terminal);
    std::fflush(state_->terminal);
    return Result::End;
  }
  line.assign(read, static_cast<std::size_t>(count));
  if (!line.empty() && line.back() == '\n') line.pop_back();
  return Result::Line;
}

void LineReader::complete(Completer completer) { state_->completer = std::move(completer); }

void LineReader::remember(const std::string& line) {
  HistEvent event;
  history(state_->history, &event, H_ENTER, line.c_str());
}

}  // namespace reldb::console
