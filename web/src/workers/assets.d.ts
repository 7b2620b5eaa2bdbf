// Worker and worklet scripts imported for their built address.
declare module '*?worker&url' {
  const url: string;
  export default url;
}
