// The page's one way to the back end.
export { isDesktopApp } from './desktop.ts';
export { receiveDataWithDirectory, sameDataFolder, dataFolderOf, type DataWithDirectory } from './folderTag.ts';
export { readOAuthClientJson } from './oauthClient.ts';
export * from './commands.ts';
