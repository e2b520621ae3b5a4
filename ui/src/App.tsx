// The calendar screens are built on top of this root; until then it shows the window's title.
export default function App() {
  return <main className="app">Vellarin</main>;
}
