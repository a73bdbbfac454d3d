// Parts of the interface whose back-end commands are still being built. Each stays out of
// sight (its place in the layout kept) until its commands answer; flip it here then.
export const features = {
  /** Instance content tab and the Modrinth browsers behind it. */
  instanceContent: true,
  /** Worlds and data packs tab. */
  worlds: true,
  /** Modpack files and Modrinth modpacks in the create dialog. */
  modpacks: true,
  /** Share links and codes (import from the instances view, join from the create dialog). */
  shareLinks: true,
};
