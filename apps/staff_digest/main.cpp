// Makes a staff entry for the configuration's "GameTeam" list: the name,
// role and tag colour with a salted PBKDF2 digest of the password. The
// password is read from standard input (never from the command line, which
// other users can see) and is never printed.
#include "core/game_data.h"
#include "platform/engine/json.h"

#include <CLI/CLI.hpp>

#include <iostream>
#include <string>

int main(int argc, char** argv) {
  CLI::App app{"Make a staff entry (name, role, password digest) for GameData.json"};
  std::string name;
  std::string role = "Moderator";
  std::string color = "1,1,1,1";
  int iterations = Kelt::StaffPassword::kDefaultIterations;
  app.add_option("--name", name, "Staff nickname")->required();
  app.add_option("--role", role, "Admin or Moderator")->check(CLI::IsMember({"Admin", "Moderator"}));
  app.add_option("--color", color, "Tag colour as r,g,b,a in 0..1");
  app.add_option("--iterations", iterations, "PBKDF2 iterations")->check(CLI::Range(1000, 10'000'000));
  CLI11_PARSE(app, argc, argv);

  std::cerr << "Password (read from standard input): " << std::flush;
  std::string password;
  if (!std::getline(std::cin, password) || password.empty()) {
    std::cerr << "\nno password given\n";
    return 1;
  }
  Kelt::GameTeamInfo entry;
  entry.UserName = Kelt::qn_GameData::CleanPlayerName(name);
  entry.m_Role = *Kelt::EnumFromName<Kelt::Role>(role);
  float c[4] = {1, 1, 1, 1};
  if (std::sscanf(color.c_str(), "%f,%f,%f,%f", &c[0], &c[1], &c[2], &c[3]) < 3) {
    std::cerr << "\n--color wants r,g,b[,a]\n";
    return 1;
  }
  entry.m_Color = {c[0], c[1], c[2], c[3]};
  entry.PasswordDigest = Kelt::StaffPassword::MakeDigest(password, iterations);
  std::cerr << "\n";
  std::cout << Kelt::Json(entry).dump(2) << "\n";
  return 0;
}
