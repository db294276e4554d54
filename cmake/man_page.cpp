// Writes a program's manual page from its --help, so the page never says other than the
// program does. Run by the build:
//   man_page PROGRAM NAME SECTION VERSION SUMMARY SEE_ALSO OUT
// The help is read as the programs here write it: "usage: NAME ..." lines, a description,
// options and keys as items ("  TERM  text", longer text on lines indented below it, a
// list inside an item indented further), headings that end in ':' above a run of items,
// and paragraphs; "Exit status:" and "Example:" open sections of their own.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Text as roff shows it as it stands: backslashes and minus signs kept, a line that would
// start with a control character made plain.
std::string Roff(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\\')
      out += "\\e";
    else if (c == '-')
      out += "\\-";
    else
      out += c;
  }
  if (!out.empty() && (out[0] == '.' || out[0] == '\'')) out = "\\&" + out;
  return out;
}

// An option's name in bold, its value's placeholder in italics ("--size=WxH").
std::string Term(const std::string& term) {
  const size_t eq = term.find('=');
  if (eq == std::string::npos || term.rfind("-", 0) != 0) return "\\fB" + Roff(term) + "\\fR";
  return "\\fB" + Roff(term.substr(0, eq)) + "\\fR=\\fI" + Roff(term.substr(eq + 1)) + "\\fR";
}

size_t Indent(const std::string& line) {
  const size_t i = line.find_first_not_of(' ');
  return i == std::string::npos ? line.size() : i;
}

// "  TERM  text": the term, its text and the column where the text starts.
bool Item(const std::string& line, std::string* term, std::string* text, size_t* column) {
  const size_t in = Indent(line);
  if (in == 0 || in > 4 || in == line.size()) return false;
  const size_t gap = line.find("  ", in);
  if (gap == std::string::npos) return false;
  const size_t start = line.find_first_not_of(' ', gap);
  if (start == std::string::npos) return false;
  *term = line.substr(in, gap - in);
  *text = line.substr(start);
  *column = start;
  return true;
}

std::string Upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

std::string Capital(std::string s) {
  if (!s.empty() && s[0] >= 'a' && s[0] <= 'z') s[0] = static_cast<char>(s[0] - 'a' + 'A');
  return s;
}

std::string HelpToMan(const std::string& help, const std::string& name, const std::string& section,
                      const std::string& version, const std::string& summary, const std::string& seeAlso) {
  std::vector<std::string> lines;
  std::istringstream in(help);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  std::ostringstream man;
  man << ".\\\" Written by the build from " << name << " --help; edit the program's help instead.\n"
      << ".TH " << Upper(name) << " " << section << " \"\" \"" << name << " " << version << "\" \"User Commands\"\n"
      << ".\\\" Option names and file names are not broken across lines, and lines are not stretched.\n"
      << ".nh\n.ad l\n"
      << ".SH NAME\n"
      << Roff(name) << " \\- " << Roff(summary) << "\n"
      << ".SH SYNOPSIS\n";
  size_t i = 0;
  const std::string usage = "usage: ";
  for (bool first = true; i < lines.size(); ++i, first = false) {
    std::string l = lines[i];
    if (first && l.rfind(usage, 0) == 0) {
      l = l.substr(usage.size());
    } else if (!first && Indent(l) > 0 && l.substr(Indent(l)).rfind(name + " ", 0) == 0) {
      l = l.substr(Indent(l));
      man << ".br\n";
    } else {
      break;
    }
    man << ".B " << Roff(name) << "\n" << Roff(l.substr(name.size() + 1)) << "\n";
  }
  man << ".SH DESCRIPTION\n";
  bool inItem = false, inOptions = false, inParagraph = false, inList = false;
  size_t column = 0;
  for (; i < lines.size(); ++i) {
    const std::string& l = lines[i];
    std::string term, text;
    size_t col = 0;
    if (l.find_first_not_of(' ') == std::string::npos) {
      inItem = inParagraph = false;
      continue;
    }
    if (Indent(l) == 0) {
      inItem = inList = false;
      const bool heading = l.back() == ':' && i + 1 < lines.size() && Item(lines[i + 1], &term, &text, &col);
      const size_t colon = l.find(": ");
      const std::string label = colon == std::string::npos ? "" : l.substr(0, colon);
      if (heading) {
        const std::string title = l.substr(0, l.find_first_of(",:"));
        man << ".SH " << Roff(Upper(title)) << "\n.PP\n" << Roff(Capital(l)) << "\n";
        inOptions = true;
        inParagraph = false;
      } else if (label == "Exit status") {
        man << ".SH \"EXIT STATUS\"\n.PP\n" << Roff(l.substr(colon + 2)) << "\n";
        inParagraph = true;
      } else if (label == "Example" || label == "Examples") {
        // A command line as it is typed: not filled, not adjusted.
        man << ".SH " << Upper(label) << "\n.PP\n.nf\n" << Roff(l.substr(colon + 2)) << "\n.fi\n";
        inParagraph = false;
      } else {
        if (!inParagraph) man << ".PP\n";
        man << Roff(l) << "\n";
        inParagraph = true;
      }
      continue;
    }
    if (Item(l, &term, &text, &col)) {
      if (!inOptions) {
        man << ".SH OPTIONS\n";
        inOptions = true;
      }
      man << ".TP\n" << Term(term) << "\n" << Roff(text) << "\n";
      inItem = true;
      inParagraph = inList = false;
      column = col;
      continue;
    }
    // More of the item's text; a list inside it keeps a line each.
    const bool listLine = inItem && Indent(l) > column;
    if (listLine || inList) man << ".br\n";
    inList = listLine;
    man << Roff(l.substr(Indent(l))) << "\n";
  }
  if (!seeAlso.empty()) man << ".SH SEE ALSO\n" << Roff(seeAlso) << "\n";
  return man.str();
}

// The program's standard output with --help; false when it does not end with status 0.
bool RunHelp(const std::string& program, std::string* help) {
  int fds[2];
  if (pipe(fds) != 0) return false;
  const pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    dup2(fds[1], STDOUT_FILENO);
    close(fds[0]);
    close(fds[1]);
    execl(program.c_str(), program.c_str(), "--help", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(fds[1]);
  char buf[4096];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) help->append(buf, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 8) {
    std::cerr << "usage: man_page PROGRAM NAME SECTION VERSION SUMMARY SEE_ALSO OUT\n";
    return 2;
  }
  std::string help;
  if (!RunHelp(argv[1], &help) || help.empty()) {
    std::cerr << "man_page: " << argv[1] << " --help failed\n";
    return 1;
  }
  std::ofstream out(argv[7]);
  out << HelpToMan(help, argv[2], argv[3], argv[4], argv[5], argv[6]);
  out.close();
  if (!out) {
    std::cerr << "man_page: cannot write " << argv[7] << "\n";
    return 1;
  }
  return 0;
}
