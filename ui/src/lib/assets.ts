// Pictures of the home view and the loader badges; imported here so the build hashes and ships them.
import bookYellow from "../assets/book-yellow.png";
import realmsLink from "../assets/realms-link.png";
import streamersCarrot from "../assets/streamers-carrot.png";
import minigamesApple from "../assets/minigames-apple.png";
import vanilla from "../assets/vanilla.png";

export const pictures = { bookYellow, realmsLink, streamersCarrot, minigamesApple, vanilla } as const;
