#pragma once

#include <functional>

// What the product editor asks of the window it is in. Each call may raise,
// and the error reaches the editor's caller: a load or save that fails there
// fails as a whole.
class IProductEditorHost {
public:
    virtual ~IProductEditorHost() = default;
    // Runs what the user does in the grid as a command of the window.
    virtual void RunEditorCommand(const std::function<void()>& command) = 0;
    // The other detail pages show the product being loaded.
    virtual void ShowProductPages(int productId) = 0;
    // A new product was stored: it joins the list.
    virtual void ListNewProduct(int productId) = 0;
    // After a new product was saved: the focused product of the list is
    // shown again, with its vehicles.
    virtual void ShowFocusedProduct() = 0;
    // The product became universal or stopped being so: its vehicles are
    // shown again.
    virtual void ShowVehiclesAgain(int productId, bool universal) = 0;
    // Whether the page whose bar holds Save Changes and Cancel Changes is
    // the one shown: elsewhere a message names them by their menu.
    virtual bool ProductBarShown() const = 0;
};
