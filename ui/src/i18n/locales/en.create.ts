// English texts of the create dialog when a list it offers versions from could not be loaded.
export const enCreateLists = {
  versionsFailed: "The list of game versions could not be loaded.",
  retryList: "Retry",
};
