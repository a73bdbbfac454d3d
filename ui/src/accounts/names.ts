// The player-name rule of offline accounts, the same one the back end applies when it
// renames. Adding is checked here too: the back end stores a new offline name as typed, and a
// name outside the rule could never be used on a server nor renamed back into shape.

export type NameProblem = "accounts.nameLength" | "accounts.nameCharacters";

export function playerNameProblem(name: string): NameProblem | null {
  const length = [...name].length;
  if (length < 3 || length > 16) return "accounts.nameLength";
  if (!/^[A-Za-z0-9_]+$/.test(name)) return "accounts.nameCharacters";
  return null;
}
